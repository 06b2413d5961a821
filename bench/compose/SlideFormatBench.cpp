// What a slide of each format costs to become a frame, against Qt's readers (what the renderer used
// before for everything but PNG) in the same run: ours reads the size and the EXIF orientation, decodes,
// turns and converts to yuv420p (loadPicture after readPictureSize, as a render does); Qt's reads with
// its EXIF handling on and its picture is converted by the same colour loops. CPU time on the calling
// thread, the least of five runs; pin it to one core with taskset. "bands" is ours with a PNG's rows
// inflated a band at a time (what a render uses where memory, not cores, bounds it). Run by hand:
//   slide_format_bench FILE...

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QGuiApplication>
#include <QImageReader>

#include "CpuTime.h"
#include "platform/av/LibAv.h"
#include "platform/core/Error.h"
#include "render/picture/PictureConversion.h"
#include "render/picture/SlidePicture.h"

using namespace tessaly;

namespace {

constexpr int kRepeats = 5;

av::Frame frameOf(QSize size)
{
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = (size.width() + 1) & ~1;
    frame->height = (size.height() + 1) & ~1;
    av::check(av_frame_get_buffer(frame.get(), 0), "allocating a frame");
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // Qt's image plugins are found through it
    std::printf("%-28s %11s %9s %9s %9s\n", "file", "size", "ours ms", "bands ms", "Qt ms");
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        try {
            const QSize size = readPictureSize(path);
            const PictureLayout layout = PictureLayout::forFirstPicture(size);
            const auto oursWith = [&](RowInflation inflation) {
                return fastest(kRepeats,
                               [&] { (void)readPictureSize(path), (void)loadPicture(path, layout, inflation); });
            };
            const double ours = oursWith(RowInflation::Whole);
            const double bands = oursWith(RowInflation::InBands);
            const double qt = fastest(kRepeats, [&] {
                QImageReader reader(QString::fromStdString(path.string()));
                reader.setAutoTransform(true);
                const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
                if (image.isNull()) {
                    return;
                }
                av::Frame frame = frameOf(image.size());
                convertToYuv420(RgbPixels::of(image), *frame);
            });
            QImageReader probe(QString::fromStdString(path.string()));
            std::printf("%-28s %5dx%-5d %9.2f %9.2f %9s\n", path.filename().c_str(), size.width(), size.height(), ours,
                        bands, probe.canRead() ? QByteArray::number(qt, 'f', 2).constData() : "-");
        } catch (const Error& e) {
            std::printf("%-28s %s\n", path.filename().c_str(), e.what());
        }
    }
    return 0;
}
