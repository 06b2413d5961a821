#pragma once

#include <filesystem>
#include <vector>

#include <QByteArray>

#include "platform/core/TimeSpan.h"
#include "render/RenderJob.h"
#include "slides/Slide.h"

namespace tessaly {

// A chapter for every slide shown for at least a frame, titled "Slide N" with its number, or
// "Slide N: <its Title>" when one was read, at the frame where the slide appears; the first chapter
// starts the video, so the menu covers all of it. A slide shown for less than a frame is a slip of the
// presenter's hand, not a place to jump to. Reads the Duration the composer wrote.
std::vector<VideoChapter> slideChapters(const SlideList& slides, const FrameRatio& frameRate);

// Every slide's text, each line after the time the slide appears and its number, so that a search
// of the file finds the moment: "00:12:03.400 Slide 12: Let A be a square matrix". A slide without
// text has its line all the same ("00:13:10.000 Slide 13").
QByteArray slideTextFile(const SlideList& slides, const FrameRatio& frameRate);

// The text file that goes with a video: "rendered (2).mp4" -> "rendered (2).slides.txt".
std::filesystem::path slideTextPathFor(const std::filesystem::path& video);

// The chapters as a WebVTT file: one cue each, from its start to the next one's (the last to `end`).
QByteArray webVttChapters(const std::vector<VideoChapter>& chapters, TimeSpan end);

// The chapter file that goes with a video: "rendered (2).mp4" -> "rendered (2).chapters.vtt".
std::filesystem::path chaptersPathFor(const std::filesystem::path& video);

} // namespace tessaly
