#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QImage>

struct AVFrame;

namespace tessaly {

// 8-bit RGB pixels somewhere in memory, line after line.
struct RgbPixels {
    enum class Layout {
        Rgb32, // QImage::Format_RGB32: one native 0xffRRGGBB word per pixel
        Other, // what `widen` gives as Format_RGB32 words, a line at a time
    };
    const std::uint8_t* firstLine = nullptr; // for Layout::Rgb32
    std::ptrdiff_t stride = 0; // bytes from one line to the next, for Layout::Rgb32
    int width = 0;
    int height = 0;
    Layout layout = Layout::Rgb32;
    // For Layout::Other: line y's `width` pixels into `words`; asked for each line once, in order.
    std::function<void(int y, QRgb* words)> widen{};

    // The pixels of a QImage::Format_RGB32 picture.
    static RgbPixels of(const QImage& picture);
};

// Red, green and blue bytes widened to QImage::Format_RGB32 words.
void rgb24ToRgb32(const std::uint8_t* bytes, std::size_t count, QRgb* words);

// Converts a picture to the yuv420p frame, BT.709 limited range, with the values swscale gives for
// SWS_BILINEAR | SWS_ACCURATE_RND (on pictures of 7 lines or more; swscale shortens its filter on fewer):
// chroma is the mean of two neighbours across and a 1-3-3-1 blend of four lines down. The frame may be
// one column and one row larger than the picture, as yuv420p needs even sides; those repeat the
// picture's last column and row.
void convertToYuv420(const RgbPixels& picture, AVFrame& frame);

} // namespace tessaly
