#include "render/picture/AvifDecoding.h"

#include <algorithm>
#include <cstring>

#include <avif/avif.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

namespace {

// QImage::Format_ARGB32 is one 0xAARRGGBB word a pixel; in memory, its bytes.
constexpr avifRGBFormat kArgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_ARGB;

// HEIF turns a picture first, then mirrors it; the pairs below are the EXIF orientations libavif writes
// them for, and the rest follow from them.
PictureOrientation orientationOf(const avifImage& image)
{
    const bool turned = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0;
    const bool mirrored = (image.transformFlags & AVIF_TRANSFORM_IMIR) != 0;
    const int quarters = turned ? image.irot.angle % 4 : 0; // anticlockwise
    if (!mirrored) {
        constexpr PictureOrientation kTurned[] = {PictureOrientation::AsStored, PictureOrientation::Rotated270,
                                                  PictureOrientation::Rotated180, PictureOrientation::Rotated90};
        return kTurned[quarters];
    }
    // Mode 0 exchanges top and bottom, mode 1 left and right, which is top and bottom turned by half.
    constexpr PictureOrientation kTurnedThenFlipped[] = {PictureOrientation::Flipped, PictureOrientation::Transposed,
                                                         PictureOrientation::Mirrored, PictureOrientation::Transversed};
    return kTurnedThenFlipped[(quarters + (image.imir.mode == 1 ? 2 : 0)) % 4];
}

} // namespace

void AvifImage::DecoderFreer::operator()(avifDecoder* decoder) const
{
    avifDecoderDestroy(decoder);
}

bool AvifImage::hasSignature(std::span<const std::uint8_t> file)
{
    // An ISO media file whose type box names AVIF's brands.
    if (file.size() < 16 || std::memcmp(file.data() + 4, "ftyp", 4) != 0) {
        return false;
    }
    const std::size_t boxSize =
        std::size_t(file[0]) << 24 | std::size_t(file[1]) << 16 | std::size_t(file[2]) << 8 | file[3];
    const std::size_t end = std::min(file.size(), boxSize);
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (std::memcmp(file.data() + at, "avif", 4) == 0 || std::memcmp(file.data() + at, "avis", 4) == 0) {
            return true;
        }
    }
    return false;
}

AvifImage::AvifImage(std::span<const std::uint8_t> file, std::filesystem::path path)
    : file_(file), path_(std::move(path))
{
    const Decoder decoder = parsed();
    const avifImage& image = *decoder->image;
    size_ = QSize(int(image.width), int(image.height));
    orientation_ = orientationOf(image);
}

AvifImage::~AvifImage() = default;
AvifImage::AvifImage(AvifImage&&) noexcept = default;
AvifImage& AvifImage::operator=(AvifImage&&) noexcept = default;

AvifImage::Decoder AvifImage::parsed() const
{
    Decoder decoder(avifDecoderCreate());
    if (!decoder) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path_)));
    }
    decoder->maxThreads = 1; // the slides are spread over the cores already
    // Browsers show files that bend the format's rules (a missing pixel-information box, say).
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->imageSizeLimit = std::uint32_t(kMaxPicturePixels);
    decoder->imageDimensionLimit = std::uint32_t(kMaxPictureSide);
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), file_.data(), file_.size());
    if (result == AVIF_RESULT_OK) {
        result = avifDecoderParse(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        throw MediaError(QStringLiteral("the AVIF image %1 is damaged or cut short: %2")
                             .arg(pathText(path_), QString::fromUtf8(avifResultToString(result))));
    }
    return decoder;
}

QImage AvifImage::decode() const
{
    const Decoder decoder = parsed();
    const avifResult decoded = avifDecoderNextImage(decoder.get());
    if (decoded != AVIF_RESULT_OK) {
        throw MediaError(QStringLiteral("the AVIF image %1 is damaged: its picture data does not decode: %2")
                             .arg(pathText(path_), QString::fromUtf8(avifResultToString(decoded))));
    }
    const avifImage& picture = *decoder->image;
    const bool transparent = picture.alphaPlane != nullptr;
    QImage image(int(picture.width), int(picture.height), transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path_)));
    }
    // Converted straight into the picture's rows; without transparency libavif leaves the fourth byte
    // alone, and Format_RGB32 wants it 0xff.
    if (!transparent) {
        image.fill(0xff000000);
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &picture);
    rgb.format = kArgb32;
    rgb.depth = 8;
    rgb.ignoreAlpha = transparent ? AVIF_FALSE : AVIF_TRUE;
    rgb.pixels = image.bits();
    rgb.rowBytes = std::uint32_t(image.bytesPerLine());
    const avifResult converted = avifImageYUVToRGB(&picture, &rgb);
    if (converted != AVIF_RESULT_OK) {
        throw MediaError(QStringLiteral("decoding the AVIF image %1: %2")
                             .arg(pathText(path_), QString::fromUtf8(avifResultToString(converted))));
    }
    return image;
}

} // namespace tessaly
