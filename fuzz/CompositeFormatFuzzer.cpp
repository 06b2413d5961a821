// The file-name template formatter: any template and number either gives a name of bounded length
// or a FormatError, never a crash, a hang or a huge allocation.
#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "slides/CompositeFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first four bytes are the slide number, the rest the template.
    std::int32_t number = 0;
    const std::size_t numberSize = std::min(size, sizeof number);
    std::memcpy(&number, data, numberSize);
    const QString pattern = tessaly::fuzz::text(data + numberSize, size - numberSize);
    try {
        const QString name = tessaly::formatComposite(pattern, number);
        // Every item is capped at 255 characters of padding or digits (plus a sign and group
        // separators); literal text is copied at most once.
        if (name.size() > pattern.size() * 300) {
            tessaly::fuzz::fail("formatted name out of proportion to its template", pattern);
        }
    } catch (const tessaly::FormatError&) {
    }
    return 0;
}
