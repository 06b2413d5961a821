#pragma once

// How the window reads slide data: from pasted or dropped text or a file, searched for the slide
// stream, with a list to choose from when it holds several.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "platform/storage/Storage.h"
#include "slides/SlideStreamFinder.h"

namespace tessaly {

// Text pasted or dropped, or a file opened or dropped.
using SlideDataSource = std::variant<QByteArray, std::filesystem::path>;

// Searches the slide data on a worker (a network log may be big) and, when it holds several slide
// streams, lets the user choose one in a list owned by `owner`. Nothing when the user cancelled the
// list. Fails (JsonError, IOError) when the data cannot be read or holds no stream.
QCoro::Task<std::optional<FoundSlideStream>> findSlideStream(SlideDataSource source, QPointer<QWidget> owner);

// An entry of the list a stream is chosen from, counted from 1 and named as the stream names itself:
// "Stream 1 of 2: Slides A, 12 slides, from the first response in the network log (https://...)".
QString choiceText(const FoundSlideStream& found, std::size_t number, std::size_t count);

// What the page shows for a loaded stream: its slide count alone for the stream object itself, as
// always, and where it was found otherwise ("7 slides, from the third response in the network log").
QString slideCountText(const FoundSlideStream& found);

// Whether a file is slide data rather than a recording: a JSON document begins with '{' or '['
// (after blanks), which no media file does.
bool isSlideDataFile(const std::filesystem::path& file);

} // namespace tessaly
