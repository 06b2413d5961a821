#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include <QImage>
#include <QSize>

#include "render/picture/PictureOrientation.h"

struct WebPDemuxer;

namespace tessaly {

// A WebP file in memory, read with libwebp: lossy, lossless, with transparency, and animated, of which
// the first frame is shown, composed on its canvas as a browser shows it before it plays.
class WebpImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the container's chunks, allocating nothing for the pixels yet, so that the size can be
    // checked first; a MediaError names `path` when the file is damaged, cut short or no WebP. The image
    // refers to `file`'s bytes, which must outlive it.
    WebpImage(std::span<const std::uint8_t> file, std::filesystem::path path);
    ~WebpImage();
    WebpImage(WebpImage&&) noexcept;
    WebpImage& operator=(WebpImage&&) noexcept;

    // The canvas, as stored, before the orientation is applied.
    QSize size() const { return {width_, height_}; }
    // From the EXIF chunk, where the file has one.
    PictureOrientation orientation() const { return orientation_; }

    // The first frame as QImage::Format_ARGB32, not premultiplied, or as Format_RGB32 when the file has
    // no transparency; a MediaError names the file when it does not decode.
    QImage decode() const;

private:
    struct DemuxFreer {
        void operator()(WebPDemuxer* demux) const;
    };

    std::span<const std::uint8_t> file_;
    std::filesystem::path path_;
    std::unique_ptr<WebPDemuxer, DemuxFreer> demux_;
    int width_ = 0;
    int height_ = 0;
    bool transparent_ = false;
    PictureOrientation orientation_ = PictureOrientation::AsStored;
};

} // namespace tessaly
