#pragma once

// Test helpers: make slides, and read back what was rendered with two decoders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QSize>

#include "platform/core/TimeSpan.h"

namespace tessaly::test {

// A slide of one colour in the given pixel format, saved in the file format the extension names.
void writeSolidImage(const std::filesystem::path& path, QSize size, QColor colour,
                     QImage::Format format = QImage::Format_RGB32);

// Renders one 64x48 slide of each colour, from its start in milliseconds, over `recording` of the
// probed length `duration`, into `folder` (where the slides are written too); the video's path.
std::filesystem::path renderSolidSlides(const std::filesystem::path& folder,
                                        const std::vector<std::pair<int, QColor>>& plan,
                                        const std::filesystem::path& recording, TimeSpan duration);

// One decoded picture as RGB, for sampling colours.
struct Picture {
    double time = 0;
    bool key = false;
    QImage rgb;
    // Mean colour of the rectangle given in fractions of the picture.
    QColor meanColour(double left = 0.25, double top = 0.25, double right = 0.75, double bottom = 0.75) const;
};

// What FFmpeg's libraries read back from a rendered file.
struct RenderedVideo {
    std::string videoCodec;
    int videoProfile = 0;
    std::string pixelFormat;
    QSize size;
    double frameRate = 0;
    double videoDuration = 0;
    std::int64_t videoBytes = 0;
    std::string audioCodec;
    int audioProfile = 0;
    double audioDuration = 0;
    std::int64_t audioBitrate = 0;
    std::vector<std::vector<std::uint8_t>> audioPackets;
    std::vector<Picture> pictures;
    bool indexAtFront = false;

    static RenderedVideo read(const std::filesystem::path& path);
    // The picture on screen at `time` seconds.
    const Picture& at(double time) const;
};

// Decodes with GStreamer's openh264dec and returns the RGB pictures (empty and a test failure when the
// pipeline fails).
std::vector<QImage> decodeWithOpenH264(const std::filesystem::path& path, QSize size);

// Colours equal within `tolerance` per channel.
bool near(QColor a, QColor b, int tolerance = 12);

} // namespace tessaly::test
