#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include <QImage>
#include <QSize>

#include "render/picture/PictureOrientation.h"

namespace tessaly {

// A JPEG file in memory, decoded with libjpeg-turbo (what Qt's reader uses) under our own error handling:
// libjpeg only warns about a file that ends early and paints what is missing grey, so a slide whose
// transfer broke off would show a partial picture. Whatever follows the end-of-image marker (padding
// some servers and cameras add) is not part of the picture and is never read.
class JpegImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the header and the EXIF orientation, allocating nothing for the pixels yet, so that the
    // size can be checked first; a MediaError names `path` when the file is no JPEG this reads. The image
    // refers to `file`'s bytes, which must outlive it.
    JpegImage(std::span<const std::uint8_t> file, std::filesystem::path path);

    // As stored, before the orientation is applied.
    QSize size() const { return {width_, height_}; }
    PictureOrientation orientation() const { return orientation_; }

    // The pixels as stored, as QImage::Format_RGB32; CMYK as Adobe's programs write it. A MediaError
    // names the file when it is cut short or its picture data is damaged.
    QImage decode() const;

private:
    std::span<const std::uint8_t> file_;
    std::filesystem::path path_;
    int width_ = 0;
    int height_ = 0;
    PictureOrientation orientation_ = PictureOrientation::AsStored;
};

} // namespace tessaly
