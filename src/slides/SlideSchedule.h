#pragma once

#include <memory>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "slides/Slide.h"

namespace tessaly {

// The whole text as one JSON value, taken as an object; JsonError otherwise ("the slide data is
// not JSON: <parser's error> at offset N", "... is an array, not an object").
QJsonObject parseSlideStream(const QString& text);

// "SlideImageFileNameTemplate" (string) and "Slides" (array), every element converted in order; the
// first failing element ends it with an error naming its index. Unknown members ignored.
SlideList readSlides(const QJsonObject& stream);

// One element: an object with numbers "Time" (ms, truncated toward zero to int64) and "Number"
// (truncated to int32); FileName = the template formatted with Number.
std::shared_ptr<Slide> slideFromJson(const QJsonValue& element, const QString& fileNameTemplate);

} // namespace tessaly
