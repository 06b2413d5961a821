#include "platform/core/BitrateText.h"

#include <limits>

namespace tessaly {

namespace {

// The white space the box tolerates around the number: space and the ASCII control spaces (tab,
// line feed, vertical tab, form feed, carriage return). Unicode spaces are not accepted.
bool isBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

} // namespace

std::optional<std::uint32_t> parseBitrate(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    QStringView digits = text.sliced(begin, end - begin);
    if (digits.startsWith(u'+')) {
        digits = digits.sliced(1);
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    // Digit by digit, so a number of any length is refused as soon as it passes the limit.
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace tessaly
