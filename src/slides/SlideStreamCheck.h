#pragma once

#include <QJsonObject>
#include <QString>

#include "slides/Slide.h"

namespace tessaly {

// Slide data that a job can start with: its slides read, and every member the download needs there.
struct CheckedSlideStream {
    QJsonObject stream;
    SlideList slides;
};

// The one check of slide data, made by the window's Paste and by the command line before anything is
// fetched: the slide list as readSlides reads it, at least one slide, and "SlideBaseUrl" and
// "SlidePlaybackTicketId" as strings. Fails with the reader's error, or a JsonError naming the member.
CheckedSlideStream checkSlideStream(const QString& text);
SlideList checkSlideStream(const QJsonObject& stream);

} // namespace tessaly
