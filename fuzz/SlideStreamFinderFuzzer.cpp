// The slide-stream finder on anything a user may paste or save: every input gives the streams found
// (each readable or refused by the reader) or one of our errors, and a stream found is always an
// object holding both members.
#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "slides/SlideSchedule.h"
#include "slides/SlideStreamFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const tessaly::SlideStreamSearch search =
            tessaly::findSlideStreams(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        for (const tessaly::FoundSlideStream& found : search.found) {
            if (!found.wholeDocument &&
                !(found.stream.contains("Slides") && found.stream.contains("SlideImageFileNameTemplate"))) {
                tessaly::fuzz::fail("a stream found without both members", found.place);
            }
            try {
                tessaly::readSlides(found.stream);
            } catch (const tessaly::JsonError&) {
            } catch (const tessaly::FormatError&) {
            }
        }
    } catch (const tessaly::JsonError&) {
    }
    return 0;
}
