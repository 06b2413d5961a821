#include "slides/SlideStreamCheck.h"

#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "slides/SlideSchedule.h"

namespace tessaly {

SlideList checkSlideStream(const QJsonObject& stream)
{
    SlideList slides = readSlides(stream);
    // Read here, though only the downloader uses them, so that a stream without them is refused before
    // a job starts instead of failing after the working folder has been touched.
    json::getNamedString(stream, QStringLiteral("SlideBaseUrl"));
    json::getNamedString(stream, QStringLiteral("SlidePlaybackTicketId"));
    if (slides.empty()) {
        throw JsonError(QStringLiteral("member \"Slides\" is an empty array: there is nothing to render"));
    }
    return slides;
}

CheckedSlideStream checkSlideStream(const QString& text)
{
    QJsonObject stream = parseSlideStream(text);
    SlideList slides = checkSlideStream(stream);
    return {std::move(stream), std::move(slides)};
}

} // namespace tessaly
