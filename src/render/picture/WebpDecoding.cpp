#include "render/picture/WebpDecoding.h"

#include <cstring>

#include <webp/demux.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly {

namespace {

struct AnimDecoderFreer {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

WebPData dataOf(std::span<const std::uint8_t> file)
{
    return {file.data(), file.size()};
}

// QImage::Format_ARGB32 is one 0xAARRGGBB word a pixel; in memory, its bytes.
constexpr WEBP_CSP_MODE kArgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;

} // namespace

void WebpImage::DemuxFreer::operator()(WebPDemuxer* demux) const
{
    WebPDemuxDelete(demux);
}

bool WebpImage::hasSignature(std::span<const std::uint8_t> file)
{
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, "WEBP", 4) == 0;
}

WebpImage::WebpImage(std::span<const std::uint8_t> file, std::filesystem::path path)
    : file_(file), path_(std::move(path))
{
    const WebPData data = dataOf(file_);
    // Not the partial demuxer: a file that ends inside a chunk is refused here.
    demux_.reset(WebPDemux(&data));
    if (!demux_) {
        throw MediaError(QStringLiteral("the WebP image %1 is damaged or cut short").arg(pathText(path_)));
    }
    width_ = int(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH));
    height_ = int(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT));
    if (width_ <= 0 || height_ <= 0 || WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT) == 0) {
        throw MediaError(QStringLiteral("the WebP image %1 holds no picture").arg(pathText(path_)));
    }
    const std::uint32_t flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
    // An animation's first frame may leave parts of its canvas uncovered, and those are transparent.
    transparent_ = (flags & (ALPHA_FLAG | ANIMATION_FLAG)) != 0;
    if ((flags & EXIF_FLAG) != 0) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux_.get(), "EXIF", 1, &chunk)) {
            orientation_ = orientationFromExif({chunk.chunk.bytes, chunk.chunk.size});
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
}

WebpImage::~WebpImage() = default;
WebpImage::WebpImage(WebpImage&&) noexcept = default;
WebpImage& WebpImage::operator=(WebpImage&&) noexcept = default;

QImage WebpImage::decode() const
{
    // The animation decoder also reads still files; it composes the first frame on a transparent canvas.
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw MediaError(QStringLiteral("decoding the WebP image %1: libwebp's decoder does not match its header")
                             .arg(pathText(path_)));
    }
    options.color_mode = kArgb32;
    options.use_threads = 0; // the slides are spread over the cores already
    const WebPData data = dataOf(file_);
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderFreer> decoder(WebPAnimDecoderNew(&data, &options));
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
        throw MediaError(
            QStringLiteral("the WebP image %1 is damaged: its picture data does not decode").arg(pathText(path_)));
    }
    // The canvas belongs to the decoder: the picture is a copy of it.
    QImage image(width_, height_, transparent_ ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path_)));
    }
    const std::size_t rowBytes = std::size_t(width_) * 4;
    for (int y = 0; y < height_; ++y) {
        std::memcpy(image.scanLine(y), canvas + std::size_t(y) * rowBytes, rowBytes);
    }
    return image;
}

} // namespace tessaly
