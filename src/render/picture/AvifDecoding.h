#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include <QImage>
#include <QSize>

#include "render/picture/PictureOrientation.h"

struct avifDecoder;

namespace tessaly {

// An AVIF file in memory, read with libavif (and the AV1 decoder it was built with): 8-, 10- and 12-bit,
// every chroma subsampling, with transparency, and of an image sequence the first picture.
class AvifImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the container's boxes, decoding no pixels yet, so that the size can be checked first; a
    // MediaError names `path` when the file is damaged, cut short or no AVIF. The image refers to `file`'s
    // bytes, which must outlive it.
    AvifImage(std::span<const std::uint8_t> file, std::filesystem::path path);
    ~AvifImage();
    AvifImage(AvifImage&&) noexcept;
    AvifImage& operator=(AvifImage&&) noexcept;

    // As stored, before the orientation is applied.
    QSize size() const { return size_; }
    // From the file's rotation and mirror properties, which viewers apply as they would EXIF's.
    PictureOrientation orientation() const { return orientation_; }

    // The first picture as QImage::Format_ARGB32, not premultiplied, or Format_RGB32 when it has no
    // transparency; a MediaError names the file when it does not decode.
    QImage decode() const;

private:
    struct DecoderFreer {
        void operator()(avifDecoder* decoder) const;
    };
    using Decoder = std::unique_ptr<avifDecoder, DecoderFreer>;

    // A decoder that has parsed the file.
    Decoder parsed() const;

    std::span<const std::uint8_t> file_;
    std::filesystem::path path_;
    QSize size_;
    PictureOrientation orientation_ = PictureOrientation::AsStored;
};

} // namespace tessaly
