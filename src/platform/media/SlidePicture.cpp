#include "platform/media/SlidePicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "platform/core/Error.h"
#include "platform/media/PictureConversion.h"
#include "platform/media/PngDecoding.h"

namespace tessaly {

namespace {

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

void checkLimits(const std::filesystem::path& path, QSize size)
{
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
        || qint64{size.width()} * size.height() > kMaxPicturePixels) {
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
    return size == layout.content || size == layout.frame;
}

// The picture fitted into the layout's content box, aspect kept, on black.
QImage fitted(const QImage& image, const PictureLayout& layout)
{
    if (takenAsItIs(image.size(), layout)) {
        return image;
    }
    const double scale = std::min(double(layout.content.width()) / image.width(),
                                  double(layout.content.height()) / image.height());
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
    return {firstPictureSize, QSize((firstPictureSize.width() + 1) & ~1, (firstPictureSize.height() + 1) & ~1)};
}

QSize readPictureSize(const std::filesystem::path& path)
{
    QImageReader reader(pathText(path));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        throw MediaError(QStringLiteral("%1 is not an image this program can read: %2")
                             .arg(pathText(path), reader.errorString()));
    }
    checkLimits(path, size);
    return size;
}

namespace {

// The whole file is read at once, by up to one worker per core: a bound keeps a bogus download of
// gigabytes from taking the memory. The largest picture we take, stored without compression, fits.
constexpr qint64 kMaxFileBytes = kMaxPicturePixels * 4 + (qint64{1} << 20);

QByteArray readFile(const std::filesystem::path& path)
{
    QFile file(pathText(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), file.errorString()));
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

// The JPEG decoder paints whatever a cut-off file lacks in grey and only warns, so a slide whose
// transfer broke off would show half a picture. A complete JPEG ends with its end-of-image marker,
// possibly followed by a little padding.
void checkJpegComplete(const std::filesystem::path& path, const QByteArray& bytes)
{
    constexpr qsizetype kTail = 1024;
    if (!bytes.right(kTail).contains(QByteArrayLiteral("\xff\xd9"))) {
        throw MediaError(
            QStringLiteral("the image %1 is cut short: its end-of-image marker is missing").arg(pathText(path)));
    }
}

QImage decodeWithQt(const std::filesystem::path& path, QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), buffer.errorString()));
    }
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid()) {
        checkLimits(path, size);
    }
    if (reader.format() == "jpeg") {
        checkJpegComplete(path, bytes);
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), reader.errorString()));
    }
    checkLimits(path, decoded.size());
    return opaque32(std::move(decoded));
}

} // namespace

av::Frame loadPicture(const std::filesystem::path& path, const PictureLayout& layout)
{
    QByteArray bytes = readFile(path);
    const std::span<const std::uint8_t> contents(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                 std::size_t(bytes.size()));
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = layout.frame.width();
    frame->height = layout.frame.height();
    av::check(av_frame_get_buffer(frame.get(), 0), "allocating a picture for " + path.string());

    // PNG, what slides nearly always are, has a decoder of its own: Qt's takes several times as long.
    QImage picture;
    if (PngImage::hasSignature(contents)) {
        const PngImage png(contents, path);
        checkLimits(path, png.size());
        if (!png.interlaced() && takenAsItIs(png.size(), layout)) {
            const PngImage::Rows rows = png.decodeRows();
            convertToYuv420(rows.pixels, *frame);
            return frame;
        }
        picture = png.decode();
    } else {
        picture = decodeWithQt(path, bytes);
    }
    convertToYuv420(RgbPixels::of(fitted(picture, layout)), *frame);
    return frame;
}

} // namespace tessaly
