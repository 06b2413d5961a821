// The image size probe the composer relies on for the video's size: any file gives a size or a
// MediaError.
#include <QCoreApplication>

#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "platform/core/Storage.h"

namespace {
// Without a suffix the reader picks the format from the content, so every image plugin is reached.
const tessaly::fuzz::InputFile inputFile("slide");
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Image format plugins are found through the application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tessaly::StorageFile file(inputFile.write(data, size));
    try {
        const tessaly::ImageProperties properties = file.imageProperties();
        if (properties.Width == 0 || properties.Height == 0) {
            tessaly::fuzz::fail("an image size of zero was reported as a size");
        }
    } catch (const tessaly::MediaError&) {
    }
    return 0;
}
