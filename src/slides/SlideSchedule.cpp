#include "slides/SlideSchedule.h"

#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "slides/CompositeFormat.h"

namespace tessaly {

namespace {

// The parser reports byte offsets into the UTF-8 text; users count characters.
qsizetype characterOffset(const QByteArray& utf8, int byteOffset)
{
    return QString::fromUtf8(utf8.left(byteOffset)).size();
}

// Truncates toward zero, refusing what the integer type cannot hold: a plain cast of an out-of-range
// double is undefined behaviour, and a clamped value would be a silently wrong slide.
template <typename Integer>
Integer truncated(double value, const char* member, const char* typeDescription)
{
    // Both bounds are powers of two, so they are exact as doubles.
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double pastHighest = -lowest;
    const double whole = std::trunc(value);
    if (!(whole >= lowest && whole < pastHighest)) {
        throw JsonError(QStringLiteral("member \"%1\" is %2, outside the range of a %3")
                            .arg(QLatin1String(member), QString::number(value, 'g', QLocale::FloatingPointShortest),
                                 QLatin1String(typeDescription)));
    }
    return static_cast<Integer>(whole);
}

} // namespace

QJsonObject parseSlideStream(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        throw JsonError(QStringLiteral("the slide data is empty, not a JSON object"));
    }
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (document.isObject()) {
        return document.object();
    }
    if (document.isArray()) {
        throw JsonError(QStringLiteral("the slide data is an array, not an object"));
    }
    // Qt's parser takes only arrays and objects at the top level. Parse a bare value inside an array
    // to tell "a number, not an object" from text that is not JSON at all.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]");
    if (wrapped.isArray() && wrapped.array().size() == 1) {
        throw JsonError(
            QStringLiteral("the slide data is %1, not an object").arg(json::typeName(wrapped.array().first())));
    }
    throw JsonError(QStringLiteral("the slide data is not JSON: %1 at offset %2")
                        .arg(error.errorString())
                        .arg(characterOffset(utf8, error.offset)));
}

std::shared_ptr<Slide> slideFromJson(const QJsonValue& element, const QString& fileNameTemplate)
{
    const QJsonObject object = json::getObject(element, QStringLiteral("the slide"));
    auto slide = std::make_shared<Slide>();
    slide->Time =
        truncated<std::int64_t>(json::getNamedNumber(object, QStringLiteral("Time")), "Time", "64-bit integer");
    slide->Number =
        truncated<std::int32_t>(json::getNamedNumber(object, QStringLiteral("Number")), "Number", "32-bit integer");
    slide->FileName = formatComposite(fileNameTemplate, slide->Number);
    return slide;
}

SlideList readSlides(const QJsonObject& stream)
{
    const QString fileNameTemplate = json::getNamedString(stream, QStringLiteral("SlideImageFileNameTemplate"));
    const QJsonArray elements = json::getNamedArray(stream, QStringLiteral("Slides"));
    SlideList slides;
    slides.reserve(static_cast<std::size_t>(elements.size()));
    for (qsizetype index = 0; index < elements.size(); ++index) {
        const auto where = [index](const Error& e) {
            return QStringLiteral("element %1 of \"Slides\": %2").arg(index).arg(QString::fromUtf8(e.what()));
        };
        // Keep the kind of the failure and add which element failed.
        try {
            slides.push_back(slideFromJson(elements.at(index), fileNameTemplate));
        } catch (const JsonError& e) {
            throw JsonError(where(e));
        } catch (const FormatError& e) {
            throw FormatError(where(e));
        }
    }
    return slides;
}

} // namespace tessaly
