#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QImage>
#include <QSize>

#include "platform/media/PictureConversion.h"

namespace tessaly {

// A PNG file in memory, decoded with libdeflate: its inflate is several times faster than zlib's on the
// long runs of a slide's flat background, and inflating is most of a PNG's decoding time. Every chunk
// used is checked against its CRC and the pixel data against its Adler-32; colour information (gAMA,
// iCCP, ...) is ignored, as Qt's reader does.
class PngImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the header and walks the chunks, allocating nothing for the pixels yet, so that the size
    // can be checked first; a MediaError names `path` when the file is damaged or no valid PNG. The
    // image refers to `file`'s bytes, which must outlive it.
    PngImage(std::span<const std::uint8_t> file, std::filesystem::path path);

    QSize size() const { return {width_, height_}; }
    // The eXIf chunk's EXIF data, empty when the file has none.
    std::span<const std::uint8_t> exif() const { return exif_; }

    // 8-bit RGB without transparency, not interlaced: nearly every slide. Its rows need no conversion
    // before the colour conversion reads them.
    bool isPlainRgb() const;

    // The rows of a plain RGB picture as the file holds them, with the memory they are in.
    struct RgbRows {
        std::unique_ptr<std::uint8_t[]> memory;
        RgbPixels pixels;
    };
    RgbRows decodeRgbRows() const;

    // The pixels as QImage::Format_RGB32: 16-bit samples rounded to 8 bits, transparent parts shown on
    // white. A MediaError names the file when its data is damaged or incomplete.
    QImage decode() const;

private:
    // Every row of every pass, inflated and unfiltered, each after its filter-type byte.
    std::unique_ptr<std::uint8_t[]> unfilteredRows() const;

    std::filesystem::path path_;
    int width_ = 0;
    int height_ = 0;
    int bitDepth_ = 0;
    int colourType_ = 0;
    bool interlaced_ = false;
    std::span<const std::uint8_t> palette_;
    std::optional<std::span<const std::uint8_t>> transparency_;
    std::span<const std::uint8_t> exif_;
    std::vector<std::span<const std::uint8_t>> compressed_; // the IDAT chunks' contents
};

} // namespace tessaly
