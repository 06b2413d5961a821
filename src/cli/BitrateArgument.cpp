#include "cli/BitrateArgument.h"

#include <limits>

namespace tessaly::cli {

std::optional<std::uint32_t> parseBitrateArgument(QStringView text)
{
    std::uint64_t scale = 1;
    if (!text.isEmpty()) {
        switch (text.back().unicode()) {
        case u'k':
        case u'K':
            scale = 1'000;
            break;
        case u'M':
            scale = 1'000'000;
            break;
        case u'G':
            scale = 1'000'000'000;
            break;
        default:
            break;
        }
        if (scale != 1) {
            text.chop(1);
        }
    }
    // The number as digits and a count of them after the point, read exactly: 1.5M is 15 * 100000.
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t digits = 0;
    int decimals = 0;
    bool point = false;
    bool any = false;
    for (const QChar c : text) {
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        any = true;
        // Past what can be whole and in range after any scale: refused before it can overflow.
        if (digits > max * 10) {
            return std::nullopt;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
        if (point) {
            ++decimals;
        }
    }
    if (!any || (point && scale == 1)) {
        return std::nullopt;
    }
    std::uint64_t divisor = 1;
    for (int i = 0; i < decimals; ++i) {
        if (divisor > max * 10) {
            return std::nullopt;
        }
        divisor *= 10;
    }
    // digits * scale / divisor, whole: scale is a power of ten, so divide first where it divides.
    while (divisor > 1 && scale > 1) {
        divisor /= 10;
        scale /= 10;
    }
    if (digits % divisor != 0) {
        return std::nullopt;
    }
    const std::uint64_t whole = digits / divisor;
    if (whole == 0 || whole > max / scale) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(whole * scale);
}

} // namespace tessaly::cli
