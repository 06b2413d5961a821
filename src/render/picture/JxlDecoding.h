#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include <QImage>
#include <QSize>

#include "render/picture/PictureOrientation.h"

namespace tessaly {

// A JPEG XL file in memory, bare codestream or container, read with libjxl: lossy and lossless, every
// depth, with transparency, and of an animation the first frame.
class JxlImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the header only, so that the size can be checked first; a MediaError names `path` when the
    // file is damaged, cut short or no JPEG XL. The image refers to `file`'s bytes, which must outlive it.
    JxlImage(std::span<const std::uint8_t> file, std::filesystem::path path);

    // As stored, before the orientation is applied.
    QSize size() const { return size_; }
    // From the header, whose values are EXIF's.
    PictureOrientation orientation() const { return orientation_; }

    // The first frame as QImage::Format_RGBA8888, not premultiplied, or Format_RGB888 when it has no
    // transparency; a MediaError names the file when it does not decode.
    QImage decode() const;

private:
    std::span<const std::uint8_t> file_;
    std::filesystem::path path_;
    QSize size_;
    bool transparent_ = false;
    PictureOrientation orientation_ = PictureOrientation::AsStored;
};

} // namespace tessaly
