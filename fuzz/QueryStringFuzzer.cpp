// The launch-argument reader: any argument text (a notification click hands us whatever the
// desktop passes on) parses into pairs without crashing.
#include <algorithm>

#include "FuzzSupport.h"
#include "app/QueryString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString arguments = tessaly::fuzz::text(data, size);
    const tessaly::QueryString query = tessaly::QueryString::parse(arguments);
    // A look-up scans every pair; a few names are enough to check the look-up against the pairs.
    const std::size_t checked = std::min<std::size_t>(query.pairs().size(), 16);
    for (std::size_t i = 0; i < checked; ++i) {
        const auto& pair = query.pairs()[i];
        if (pair.name && !query.value(*pair.name)) {
            tessaly::fuzz::fail("a parsed name has no value", *pair.name);
        }
    }
    tessaly::decodeQueryComponent(arguments);
    return 0;
}
