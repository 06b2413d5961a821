#include "render/picture/JpegDecoding.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly {

namespace {

constexpr int kApp1 = JPEG_APP0 + 1;

// The warnings after which part of the picture is missing or garbage: the data ran out, a scan
// stopped short of its last block, or its entropy-coded data does not decode.
bool picturePartLost(int warning)
{
    return warning == JWRN_JPEG_EOF || warning == JWRN_HIT_MARKER || warning == JWRN_HUFF_BAD_CODE ||
           warning == JWRN_MUST_RESYNC;
}

// One libjpeg decompressor over a file in memory. libjpeg reports a fatal error by calling error_exit,
// which must not return: it jumps back to the caller's setjmp, which then throws. Between setjmp and
// the jump only libjpeg's own C frames are left, so no C++ object is skipped.
struct Decompressor {
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX] = {};
        int lostPictureWarning = 0;
    };

    jpeg_decompress_struct info{};
    Errors errors{};
    const std::filesystem::path& path;

    Decompressor(std::span<const std::uint8_t> file, const std::filesystem::path& filePath) : path(filePath)
    {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = [](j_common_ptr common) {
            auto* e = reinterpret_cast<Errors*>(common->err);
            (*common->err->format_message)(common, e->message);
            std::longjmp(e->jump, 1);
        };
        errors.manager.emit_message = [](j_common_ptr common, int level) {
            auto* e = reinterpret_cast<Errors*>(common->err);
            if (level < 0 && e->lostPictureWarning == 0 && picturePartLost(common->err->msg_code)) {
                e->lostPictureWarning = common->err->msg_code;
            }
        };
        if (setjmp(errors.jump)) {
            fail();
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    [[noreturn]] void fail() const
    {
        throw MediaError(QStringLiteral("decoding the JPEG image %1: %2")
                             .arg(pathText(path), QString::fromLocal8Bit(errors.message)));
    }

    void checkNothingLost() const
    {
        if (errors.lostPictureWarning == JWRN_JPEG_EOF) {
            throw MediaError(QStringLiteral("the JPEG image %1 is cut short: its data ends before its picture does")
                                 .arg(pathText(path)));
        }
        if (errors.lostPictureWarning != 0) {
            throw MediaError(QStringLiteral("the JPEG image %1 is damaged: part of its picture data does not decode")
                                 .arg(pathText(path)));
        }
    }
};

PictureOrientation orientationIn(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        const std::span<const std::uint8_t> data(marker->data, marker->data_length);
        if (marker->marker == kApp1 && data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
            return orientationFromExif(data);
        }
    }
    return PictureOrientation::AsStored;
}

// QImage::Format_RGB32 is one 0xffRRGGBB word a pixel; in memory, its bytes.
constexpr J_COLOR_SPACE kRgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

} // namespace

bool JpegImage::hasSignature(std::span<const std::uint8_t> file)
{
    return file.size() >= 3 && file[0] == 0xff && file[1] == 0xd8 && file[2] == 0xff;
}

JpegImage::JpegImage(std::span<const std::uint8_t> file, std::filesystem::path path)
    : file_(file), path_(std::move(path))
{
    Decompressor jpeg(file_, path_);
    if (setjmp(jpeg.errors.jump)) {
        jpeg.fail();
    }
    jpeg_save_markers(&jpeg.info, kApp1, 0xffff);
    jpeg_read_header(&jpeg.info, TRUE);
    width_ = int(jpeg.info.image_width);
    height_ = int(jpeg.info.image_height);
    orientation_ = orientationIn(jpeg.info);
}

QImage JpegImage::decode() const
{
    Decompressor jpeg(file_, path_);
    // Everything with a destructor is made before setjmp.
    QImage image(width_, height_, QImage::Format_RGB32);
    std::vector<std::uint8_t> cmykRow(std::size_t(width_) * 4);
    if (image.isNull()) {
        throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path_)));
    }
    if (setjmp(jpeg.errors.jump)) {
        jpeg.fail();
    }
    jpeg_read_header(&jpeg.info, TRUE);
    const bool cmyk = jpeg.info.jpeg_color_space == JCS_CMYK || jpeg.info.jpeg_color_space == JCS_YCCK;
    jpeg.info.out_color_space = cmyk ? JCS_CMYK : kRgb32;
    jpeg_start_decompress(&jpeg.info);
    if (int(jpeg.info.output_width) != width_ || int(jpeg.info.output_height) != height_) {
        // The rows are written into a picture of the size the header gave when the image was made.
        throw MediaError(QStringLiteral("the JPEG image %1 changed while it was read").arg(pathText(path_)));
    }
    while (jpeg.info.output_scanline < jpeg.info.output_height) {
        std::uint8_t* line = image.scanLine(int(jpeg.info.output_scanline));
        JSAMPROW row = cmyk ? cmykRow.data() : line;
        if (jpeg_read_scanlines(&jpeg.info, &row, 1) != 1) {
            break; // only a suspending source returns no row; the memory source ends with a warning instead
        }
        if (cmyk) {
            // Adobe's programs store CMYK inverted, and so every CMYK JPEG is read: 255 is no ink.
            auto* out = reinterpret_cast<QRgb*>(line);
            for (int x = 0; x < width_; ++x) {
                const std::uint8_t* p = cmykRow.data() + 4 * x;
                out[x] = qRgb(p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255);
            }
        }
    }
    jpeg_finish_decompress(&jpeg.info);
    jpeg.checkNothingLost();
    return image;
}

} // namespace tessaly
