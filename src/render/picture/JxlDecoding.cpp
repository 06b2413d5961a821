/*
 * Reads a JPEG XL picture through libjxl in two steps, each with a decoder of its own.
 * Construction runs one only as far as the basic header, which fixes the size, the transparency
 * and the orientation. Decoding then starts again from the first byte and has libjxl write into an
 * image laid out from those stored values. Both drive the same event loop, where damage, a refused
 * setting or a failed allocation ends in a MediaError that names the path.
 */
#include "render/picture/JxlDecoding.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <jxl/decode.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly {

namespace {

struct DecoderFreer {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderFreer>;

// Both arguments go in with one arg() call, so a "%2" inside the path is left alone instead of
// being taken for the second placeholder.
[[noreturn]] void damaged(const std::filesystem::path& path, const char* what)
{
    throw MediaError(QStringLiteral("the JPEG XL image %1 is %2").arg(pathText(path), QLatin1String(what)));
}

// A decoder that has the whole file and reports `events`; the picture is left as stored, its
// orientation applied with every other format's.
Decoder decoderFor(std::span<const std::uint8_t> file, const std::filesystem::path& path, int events)
{
    Decoder decoder(JxlDecoderCreate(nullptr));
    if (!decoder) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path)));
    }
    // The events must be chosen before any input is processed. libjxl keeps a pointer to the bytes
    // and makes no copy, so `file` has to stay in place as long as the decoder runs.
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
        throw MediaError(
            QStringLiteral("decoding the JPEG XL image %1: libjxl refused its settings").arg(pathText(path)));
    }
    JxlDecoderCloseInput(decoder.get());
    return decoder;
}

// Steps the decoder to its next reported event.
JxlDecoderStatus next(JxlDecoder* decoder, const std::filesystem::path& path)
{
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    // libjxl reports a file that ends early as an error, once told that no more input follows.
    if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
        damaged(path, "damaged or cut short");
    }
    return status;
}

} // namespace

// Too few bytes to tell, an empty file among them, count as no signature.
bool JxlImage::hasSignature(std::span<const std::uint8_t> file)
{
    const JxlSignature signature = JxlSignatureCheck(file.data(), file.size());
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

JxlImage::JxlImage(std::span<const std::uint8_t> file, std::filesystem::path path) : file_(file), path_(std::move(path))
{
    const Decoder decoder = decoderFor(file_, path_, JXL_DEC_BASIC_INFO);
    for (;;) {
        const JxlDecoderStatus status = next(decoder.get(), path_);
        if (status == JXL_DEC_BASIC_INFO) {
            break;
        }
        if (status == JXL_DEC_SUCCESS) {
            damaged(path_, "damaged: it has no header");
        }
    }
    JxlBasicInfo info;
    if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
        damaged(path_, "damaged: its header does not read");
    }
    // The header's sides are unsigned 32-bit: 3000000000 would turn negative as an int, but is
    // capped at 2147483647 and so still looks enormous to a size check.
    size_ =
        QSize(int(std::min<std::uint32_t>(info.xsize, INT32_MAX)), int(std::min<std::uint32_t>(info.ysize, INT32_MAX)));
    transparent_ = info.alpha_bits > 0;
    // The values 1 to 8 convert directly to PictureOrientation; with any other the member keeps
    // its default, AsStored.
    if (info.orientation >= JXL_ORIENT_IDENTITY && info.orientation <= JXL_ORIENT_ANTI_TRANSPOSE) {
        orientation_ = PictureOrientation(info.orientation);
    }
}

QImage JxlImage::decode() const
{
    const Decoder decoder = decoderFor(file_, path_, JXL_DEC_FULL_IMAGE);
    // Rows padded to four bytes, as QImage's are (libjxl leaves the last one unpadded).
    const JxlPixelFormat format{transparent_ ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    // The image format must agree with the channel count above, as libjxl writes straight into
    // these rows. Five RGB pixels take 15 bytes, padded to 16 on both sides.
    QImage image(size_, transparent_ ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path_)));
    }
    for (;;) {
        const JxlDecoderStatus status = next(decoder.get(), path_);
        // libjxl works out the size it needs from the file, so it is compared with the image
        // before the pointer is handed over. For 5 x 2 RGB pixels it needs 16 + 15 = 31 bytes of
        // the image's 32. The pixels are written by the following next() calls.
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t bytes = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                bytes > std::size_t(image.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.bits(), bytes) != JXL_DEC_SUCCESS) {
                damaged(path_, "damaged: its picture does not match its header");
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is all we show
        } else if (status == JXL_DEC_SUCCESS) {
            damaged(path_, "damaged: it holds no picture");
        }
    }
    return image;
}

} // namespace tessaly
