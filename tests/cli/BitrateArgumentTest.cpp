// --bitrate as ffmpeg's users type it.

#include <gtest/gtest.h>

#include <QString>

#include "cli/BitrateArgument.h"

namespace {

// The number times its suffix must come out as a whole from 1 to 4294967295, the largest 32-bit
// value. "1.5M" gives 1500000, but "1.0005k" would be 1000.5 and is refused. The pairs just at and
// above the limit, with and without "G", show that the decimals are taken exactly, not rounded. A
// point may end the digits, as in "1.k", but not stand alone.
TEST(BitrateArgument, TakesDigitsAndSiSuffixesToAWholeInRange)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> bitrate;
    } cases[] = {
        {"90000", 90000},
        {"800k", 800000},
        {"800K", 800000},
        {"2M", 2000000},
        {"1.5M", 1500000},
        {"0.5k", 500},
        {"1.k", 1000},
        {"4294967295", 4294967295u},
        {"4.294967295G", 4294967295u},
        {"1", 1},
        // refused
        {"", std::nullopt},
        {"k", std::nullopt},
        {".", std::nullopt},
        {"0", std::nullopt},
        {"0k", std::nullopt},
        {"1.5", std::nullopt}, // a fraction of a bit per second
        {"1.0005k", std::nullopt},
        {"4294967296", std::nullopt},
        {"4.294967296G", std::nullopt},
        {"5G", std::nullopt},
        {"99999999999999999999999k", std::nullopt},
        {"2m", std::nullopt}, // ffmpeg's milli
        {"2Mi", std::nullopt},
        {"-1k", std::nullopt},
        {"+1k", std::nullopt},
        {" 1k", std::nullopt},
        {"1,5M", std::nullopt},
        {"1.2.3M", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessaly::cli::parseBitrateArgument(QString::fromLatin1(c.text)), c.bitrate) << c.text;
    }
}

} // namespace
