// The slide-stream reader as the load button drives it: clipboard text to slide list. Every input
// gives a list or one of our errors.
#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "slides/SlideSchedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const tessaly::SlideList slides =
            tessaly::readSlides(tessaly::parseSlideStream(tessaly::fuzz::text(data, size)));
        for (const auto& slide : slides) {
            if (!slide || slide->File || slide->Duration.count() != 0) {
                tessaly::fuzz::fail("a read slide is missing or already carries later stages' data");
            }
        }
    } catch (const tessaly::JsonError&) {
    } catch (const tessaly::FormatError&) {
    }
    return 0;
}
