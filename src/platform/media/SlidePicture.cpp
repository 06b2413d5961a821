#include "platform/media/SlidePicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QImage>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "platform/core/Error.h"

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

// The extra column and row of an odd-sized frame repeat the last ones: yuv420p shares colour between
// two pixels, so a black pad would tint the picture's edge and show as a dark line.
void padByRepeatingTheEdge(QImage& frame, const PictureLayout& layout)
{
    const int width = layout.content.width();
    const int height = layout.content.height();
    if (layout.frame.width() > width) {
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
            line[width] = line[width - 1];
        }
    }
    if (layout.frame.height() > height) {
        std::memcpy(frame.scanLine(height), frame.constScanLine(height - 1), std::size_t(frame.bytesPerLine()));
    }
}

// The picture fitted into the layout's content box and placed on a black frame.
QImage placed(const QImage& image, const PictureLayout& layout)
{
    if (image.size() == layout.frame) {
        return image;
    }
    if (image.size() == layout.content) {
        QImage frame = image.copy(QRect(QPoint(0, 0), layout.frame));
        padByRepeatingTheEdge(frame, layout);
        return frame;
    }
    const double scale = std::min(double(layout.content.width()) / image.width(),
                                  double(layout.content.height()) / image.height());
    const int width = std::clamp(int(std::lround(image.width() * scale)), 1, layout.content.width());
    const int height = std::clamp(int(std::lround(image.height() * scale)), 1, layout.content.height());
    const QImage fitted = QSize(width, height) == image.size()
        ? image
        : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage frame(layout.frame, QImage::Format_RGB32);
    frame.fill(Qt::black);
    const int left = (layout.content.width() - width) / 2;
    const int top = (layout.content.height() - height) / 2;
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame.scanLine(top + y) + left * 4, fitted.constScanLine(y), std::size_t(width) * 4);
    }
    padByRepeatingTheEdge(frame, layout);
    return frame;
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

// The JPEG decoder paints whatever a cut-off file lacks in grey and only warns, so a slide whose
// transfer broke off would show half a picture. A complete JPEG ends with its end-of-image marker,
// possibly followed by a little padding.
void checkJpegComplete(const std::filesystem::path& path)
{
    QFile file(pathText(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return; // the decoder reports what is wrong with the file
    }
    constexpr qint64 kTail = 1024;
    file.seek(std::max<qint64>(0, file.size() - kTail));
    if (!file.read(kTail).contains(QByteArrayLiteral("\xff\xd9"))) {
        throw MediaError(QStringLiteral("the image %1 is cut short: its end-of-image marker is missing").arg(pathText(path)));
    }
}

} // namespace

av::Frame loadPicture(const std::filesystem::path& path, const PictureLayout& layout)
{
    QImageReader reader(pathText(path));
    const QSize size = reader.size();
    if (size.isValid()) {
        checkLimits(path, size);
    }
    if (reader.format() == "jpeg") {
        checkJpegComplete(path);
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        throw MediaError(QStringLiteral("decoding the image %1: %2").arg(pathText(path), reader.errorString()));
    }
    checkLimits(path, decoded.size());
    const QImage rgb = placed(opaque32(std::move(decoded)), layout);

    const int width = layout.frame.width();
    const int height = layout.frame.height();
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av::check(av_frame_get_buffer(frame.get(), 0), "allocating a picture for " + path.string());

    // QImage::Format_RGB32 is 0xffRRGGBB per pixel, i.e. B, G, R, 0xff in memory on little-endian.
    constexpr AVPixelFormat source = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    av::Scaler scaler(sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) {
        throw MediaError("no colour conversion for " + path.string());
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* const planes[] = {rgb.constBits()};
    const int strides[] = {int(rgb.bytesPerLine())};
    av::check(sws_scale(scaler.get(), planes, strides, 0, height, frame->data, frame->linesize),
              "converting the colours of " + path.string());
    return frame;
}

} // namespace tessaly
