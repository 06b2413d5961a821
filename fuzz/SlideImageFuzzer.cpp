// A slide's file as a server sent it, in any of the formats the render reads (PNG, JPEG, GIF, BMP,
// WebP, with EXIF orientation): its size and its frame, or a MediaError, never a crash, a hang or a
// read outside the file. This reaches the glue around libjpeg (its jumps out of errors), libwebp,
// libexif and Qt's readers, and the checks that tell a GIF or BMP cut short.
#include <QGuiApplication>

#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "render/picture/SlidePicture.h"

namespace {
const tessaly::fuzz::InputFile inputFile("slide");
// As in the PNG target: the render's own limits allow far larger pictures than a fuzzer should spend
// its memory on.
constexpr qint64 kMaxPixels = qint64{1} << 22;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Qt finds the GIF reader, a plugin, through the application object.
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = inputFile.write(data, size);
    try {
        const QSize shown = tessaly::readPictureSize(path);
        if (shown.isEmpty()) {
            tessaly::fuzz::fail("a picture of no pixels was accepted");
        }
        if (qint64{shown.width()} * shown.height() > kMaxPixels) {
            return 0;
        }
        // Once at its own size, once fitted into a box of another shape.
        for (const QSize frame : {shown, QSize(48, 32)}) {
            const tessaly::av::Frame picture =
                tessaly::loadPicture(path, tessaly::PictureLayout::forFirstPicture(frame));
            if (picture->width != ((frame.width() + 1) & ~1) || picture->height != ((frame.height() + 1) & ~1)) {
                tessaly::fuzz::fail("the frame differs from its layout");
            }
        }
    } catch (const tessaly::MediaError&) {
    }
    return 0;
}
