/*
 * Reads JSON members strictly: a missing member or one of another type throws a JsonError, where
 * Qt's own conversions would quietly give a default. The named getters go through member, which
 * compares the words of typeName, so the same words serve as type test and as error text.
 */
#include "platform/core/Json.h"

#include "platform/core/Error.h"

namespace tessaly::json {

namespace {

QJsonValue member(const QJsonObject& object, const QString& name, const char* wanted)
{
    const auto it = object.constFind(name);
    if (it == object.constEnd()) {
        throw JsonError(QStringLiteral("member \"%1\" is missing").arg(name));
    }
    const QJsonValue value = it.value();
    const QString found = typeName(value);
    // The getters' literals must equal typeName's wording letter for letter, or valid members are
    // refused. A member that is present but null fails here, not as missing.
    if (found != QLatin1String(wanted)) {
        // One arg call fills all three places, so a name that itself contains "%2" is left as it
        // is.
        throw JsonError(QStringLiteral("member \"%1\" is %2, not %3").arg(name, found, QLatin1String(wanted)));
    }
    return value;
}

} // namespace

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

QString getNamedString(const QJsonObject& object, const QString& name)
{
    return member(object, name, "a string").toString();
}

QJsonArray getNamedArray(const QJsonObject& object, const QString& name)
{
    return member(object, name, "an array").toArray();
}

double getNamedNumber(const QJsonObject& object, const QString& name)
{
    return member(object, name, "a number").toDouble();
}

QJsonObject getObject(const QJsonValue& value, const QString& what)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("%1 is %2, not an object").arg(what, typeName(value)));
    }
    return value.toObject();
}

} // namespace tessaly::json
