#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tessaly::json {

// Typed member getters. Each fails with a JsonError that names the member and, when it is present,
// the JSON type it holds instead ("member \"Slides\" is a string, not an array").
QString getNamedString(const QJsonObject& object, const QString& name);
QJsonArray getNamedArray(const QJsonObject& object, const QString& name);
double getNamedNumber(const QJsonObject& object, const QString& name);

// The value as an object; fails with a JsonError naming what it is instead.
QJsonObject getObject(const QJsonValue& value, const QString& what);

// "a string", "an array", ... for messages.
QString typeName(const QJsonValue& value);

} // namespace tessaly::json
