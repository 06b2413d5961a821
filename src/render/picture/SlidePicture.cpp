#include "render/picture/SlidePicture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/QtFile.h"
#include "platform/core/SystemError.h"
#include "render/picture/AvifDecoding.h"
#include "render/picture/JpegDecoding.h"
#include "render/picture/JxlDecoding.h"
#include "render/picture/PictureCompleteness.h"
#include "render/picture/PictureConversion.h"
#include "render/picture/PictureOrientation.h"
#include "render/picture/PngDecoding.h"
#include "render/picture/WebpDecoding.h"

namespace tessaly {

namespace {

void checkLimits(const std::filesystem::path& path, QSize size)
{
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide ||
        qint64{size.width()} * size.height() > kMaxPicturePixels) {
        throw MediaError(QStringLiteral("%1 is %2x%3 pixels, more than the %4 pixels per side or %5 million "
                                        "pixels this program takes for a slide")
                             .arg(pathText(path))
                             .arg(size.width())
                             .arg(size.height())
                             .arg(kMaxPictureSide)
                             .arg(kMaxPicturePixels / 1'000'000));
    }
}

// An opaque 8-bit picture in QImage's native 32-bit layout.
QImage opaque32(QImage image)
{
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB32);
    }
    // Painting over a white fill blends by alpha, so half-transparent edges fade to white. A plain
    // conversion to RGB32 would drop the alpha and show whatever colour is stored under the
    // transparent parts.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// A picture of the content's or the frame's size is taken as it is; the colour conversion pads an odd one.
bool takenAsItIs(QSize size, const PictureLayout& layout)
{
    // The two sizes differ when the content has an odd side: with content 1021x1080 the frame is
    // 1022x1080, and a picture of either size passes unscaled.
    return size == layout.content || size == layout.frame;
}

// The picture fitted into the layout's content box, aspect kept, on black.
QImage fitted(const QImage& image, const PictureLayout& layout)
{
    if (takenAsItIs(image.size(), layout)) {
        return image;
    }
    const double scale =
        std::min(double(layout.content.width()) / image.width(), double(layout.content.height()) / image.height());
    const int width = std::clamp(int(std::lround(image.width() * scale)), 1, layout.content.width());
    const int height = std::clamp(int(std::lround(image.height() * scale)), 1, layout.content.height());
    const QImage scaled = QSize(width, height) == image.size()
                              ? image
                              : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage box(layout.content, QImage::Format_RGB32);
    box.fill(Qt::black);
    const int left = (layout.content.width() - width) / 2;
    const int top = (layout.content.height() - height) / 2;
    for (int y = 0; y < height; ++y) {
        std::memcpy(box.scanLine(top + y) + left * 4, scaled.constScanLine(y), std::size_t(width) * 4);
    }
    return box;
}

} // namespace

PictureLayout PictureLayout::forFirstPicture(QSize firstPictureSize)
{
    // Adding 1 and clearing the lowest bit rounds up to even: 1021 becomes 1022, 1080 stays 1080.
    // YUV 4:2:0 keeps one chroma sample for each 2x2 block of pixels, so even sides leave no
    // partial block.
    return {firstPictureSize, QSize((firstPictureSize.width() + 1) & ~1, (firstPictureSize.height() + 1) & ~1)};
}

namespace {

// The whole file is read at once, by up to one worker per core: a bound keeps a bogus download of
// gigabytes from taking the memory. The largest picture we take, stored without compression, fits.
constexpr qint64 kMaxFileBytes = kMaxPicturePixels * 4 + (qint64{1} << 20);

QByteArray readFile(const std::filesystem::path& path)
{
    QFile file;
    if (!openForReading(file, path)) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), systemErrorText(errno)));
    }
    if (file.size() > kMaxFileBytes) {
        throw MediaError(QStringLiteral("the image %1 is %2 MB, more than the %3 MB this program takes for a slide")
                             .arg(pathText(path))
                             .arg(file.size() >> 20)
                             .arg(kMaxFileBytes >> 20));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), file.errorString()));
    }
    return bytes;
}

bool startsWith(std::span<const std::uint8_t> file, std::string_view prefix)
{
    // The length comes first: a file shorter than the prefix, even an empty one, gives false
    // without memcmp reading past its end.
    return file.size() >= prefix.size() && std::memcmp(file.data(), prefix.data(), prefix.size()) == 0;
}

// GIF and BMP, read by Qt's own readers; of an animated GIF, the first frame.
class QtImage {
public:
    QtImage(const QByteArray& bytes, const char* format, const std::filesystem::path& path)
        : bytes_(bytes), format_(format), path_(path)
    {
        QBuffer buffer;
        QImageReader reader;
        open(buffer, reader);
        // Qt gives a top-down bitmap (a negative height, as Windows programs write them) a negative size.
        const QSize stored = reader.size();
        size_ = QSize(std::abs(stored.width()), std::abs(stored.height()));
        if (size_.isEmpty()) {
            fail(reader);
        }
    }

    QSize size() const { return size_; }

    QImage decode() const
    {
        // A fresh buffer and reader start at the first byte again, so decoding does not depend on
        // where the constructor's reader stopped, and the method can be const.
        QBuffer buffer;
        QImageReader reader;
        open(buffer, reader);
        QImage decoded = reader.read();
        if (decoded.isNull()) {
            fail(reader);
        }
        // The size was checked as announced by the reader; this checks what decoding really
        // produced.
        checkLimits(path_, decoded.size());
        return decoded;
    }

private:
    void open(QBuffer& buffer, QImageReader& reader) const
    {
        buffer.setData(bytes_); // shares the bytes, copies nothing
        if (!buffer.open(QIODevice::ReadOnly)) {
            throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path_), buffer.errorString()));
        }
        reader.setDevice(&buffer);
        reader.setFormat(format_);
        reader.setDecideFormatFromContent(false);
    }

    [[noreturn]] void fail(const QImageReader& reader) const
    {
        throw MediaError(QStringLiteral("the %1 image %2 is damaged: %3")
                             .arg(QString::fromLatin1(format_).toUpper(), pathText(path_), reader.errorString()));
    }

    QByteArray bytes_;
    const char* format_;
    std::filesystem::path path_;
    QSize size_;
};

[[noreturn]] void cutShort(const std::filesystem::path& path, const char* format, const char* whatIsMissing)
{
    throw MediaError(QStringLiteral("the %1 image %2 is cut short: the file ends before %3 does")
                         .arg(QLatin1String(format), pathText(path), QLatin1String(whatIsMissing)));
}

// A slide's file, read whole and told apart by its content: servers and people name files freely.
class SlideFile {
public:
    explicit SlideFile(const std::filesystem::path& path) : bytes_(readFile(path))
    {
        const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes_.constData()),
                                                 std::size_t(bytes_.size()));
        if (PngImage::hasSignature(file)) {
            const PngImage& png = image_.emplace<PngImage>(file, path);
            if (!png.exif().empty()) {
                orientation_ = orientationFromExif(png.exif());
            }
        } else if (JpegImage::hasSignature(file)) {
            orientation_ = image_.emplace<JpegImage>(file, path).orientation();
        } else if (WebpImage::hasSignature(file)) {
            orientation_ = image_.emplace<WebpImage>(file, path).orientation();
        } else if (AvifImage::hasSignature(file)) {
            orientation_ = image_.emplace<AvifImage>(file, path).orientation();
        } else if (JxlImage::hasSignature(file)) {
            orientation_ = image_.emplace<JxlImage>(file, path).orientation();
        } else if (startsWith(file, "GIF87a") || startsWith(file, "GIF89a")) {
            if (!gifFirstImageComplete(file)) {
                cutShort(path, "GIF", "its first picture");
            }
            image_.emplace<QtImage>(bytes_, "gif", path);
        } else if (startsWith(file, "BM")) {
            if (!bmpRowsComplete(file)) {
                cutShort(path, "BMP", "its last row");
            }
            image_.emplace<QtImage>(bytes_, "bmp", path);
        } else {
            throw MediaError(QStringLiteral("%1 is not an image this program reads: it is no PNG, JPEG, GIF, BMP, "
                                            "WebP, AVIF or JPEG XL file")
                                 .arg(pathText(path)));
        }
        checkLimits(path, storedSize());
    }
    SlideFile(const SlideFile&) = delete;
    SlideFile& operator=(const SlideFile&) = delete;

    QSize storedSize() const
    {
        return std::visit(
            [](const auto& image) {
                // The empty alternative has to be handled for the visit to compile, but a
                // constructed SlideFile holds an image: the constructor's last branch throws.
                if constexpr (std::is_same_v<std::decay_t<decltype(image)>, std::monostate>) {
                    return QSize();
                } else {
                    return image.size();
                }
            },
            image_);
    }
    PictureOrientation orientation() const { return orientation_; }
    const PngImage* png() const { return std::get_if<PngImage>(&image_); }

    // As stored: neither turned nor made opaque.
    QImage decode() const
    {
        return std::visit(
            [](const auto& image) {
                if constexpr (std::is_same_v<std::decay_t<decltype(image)>, std::monostate>) {
                    return QImage();
                } else {
                    return image.decode();
                }
            },
            image_);
    }

private:
    QByteArray bytes_; // what the images below refer to
    std::variant<std::monostate, PngImage, JpegImage, WebpImage, AvifImage, JxlImage, QtImage> image_;
    PictureOrientation orientation_ = PictureOrientation::AsStored;
};

} // namespace

QSize readPictureSize(const std::filesystem::path& path)
{
    const SlideFile slide(path);
    return shownSize(slide.storedSize(), slide.orientation());
}

namespace {

// A picture's memory comes from a pool of buffers of its size and goes back to it, so that workers
// decoding slide after slide reuse the same few buffers. Allocated and freed a slide at a time, on
// several threads, they scattered over the allocator's per-thread arenas, whose free space between
// other blocks cannot be given back: the same render peaked anywhere from 88 to 109 MB.
class PicturePools {
public:
    PicturePools() = default;
    PicturePools(const PicturePools&) = delete;
    PicturePools& operator=(const PicturePools&) = delete;
    // At exit: what the pools keep is freed, as a leak checker expects.
    ~PicturePools() { release(); }

    AVBufferRef* take(int bytes)
    {
        const std::lock_guard lock(mutex_);
        auto found = pools_.find(bytes);
        if (found == pools_.end()) {
            AVBufferPool* pool = av_buffer_pool_init(std::size_t(bytes), nullptr);
            if (pool == nullptr) {
                return nullptr;
            }
            found = pools_.emplace(bytes, pool).first;
        }
        return av_buffer_pool_get(found->second);
    }
    // The buffers go as they come back; a picture taken later gets a new pool.
    void release()
    {
        const std::lock_guard lock(mutex_);
        for (auto& [bytes, pool] : pools_) {
            av_buffer_pool_uninit(&pool);
        }
        pools_.clear();
    }

private:
    std::mutex mutex_;
    std::map<int, AVBufferPool*> pools_;
};

PicturePools& picturePools()
{
    static PicturePools pools;
    return pools;
}

// Rows aligned for the widest vector instructions, as av_frame_get_buffer would.
constexpr int kPictureAlignment = 64;

av::Frame pooledPicture(const PictureLayout& layout, const std::filesystem::path& path)
{
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = layout.frame.width();
    frame->height = layout.frame.height();
    const int bytes =
        av::check(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, frame->width, frame->height, kPictureAlignment),
                  "sizing a picture for " + path.string());
    frame->buf[0] = picturePools().take(bytes);
    if (frame->buf[0] == nullptr) {
        av::check(AVERROR(ENOMEM), "allocating a picture for " + path.string());
    }
    av::check(av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_YUV420P, frame->width,
                                   frame->height, kPictureAlignment),
              "laying out a picture for " + path.string());
    return frame;
}

} // namespace

void releaseKeptPictureMemory()
{
    picturePools().release();
}

av::Frame loadPicture(const std::filesystem::path& path, const PictureLayout& layout, RowInflation inflation)
{
    const SlideFile slide(path);
    av::Frame frame = pooledPicture(layout, path);

    // PNG, what slides nearly always are, has a decoder of its own, and an upright non-interlaced one of
    // the frame's size is converted from its rows as they come, whatever its colour type and depth.
    const PngImage* png = slide.png();
    if (png != nullptr && !png->interlaced() && slide.orientation() == PictureOrientation::AsStored &&
        takenAsItIs(png->size(), layout)) {
        const PngImage::Rows rows = png->decodeRows(inflation);
        convertToYuv420(rows.pixels, *frame);
        return frame;
    }
    const QImage picture = oriented(opaque32(slide.decode()), slide.orientation());
    convertToYuv420(RgbPixels::of(fitted(picture, layout)), *frame);
    return frame;
}

} // namespace tessaly
