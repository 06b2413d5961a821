/*
 * Runs parseBitrate over a table that pairs each text with the number it must give, or with no
 * value where it must be refused. Each row runs as a test of its own, so one failing row does not
 * hide the rest.
 */
#include <gtest/gtest.h>

#include <QString>

#include "platform/core/BitrateText.h"

namespace tessaly {
namespace {

struct BitrateCase {
    // Null-terminated: the QStringView built from it finds its length by searching for the
    // terminator.
    const char16_t* text;
    // An empty optional means refused, which keeps a refusal apart from the valid result 0.
    std::optional<std::uint32_t> expected;
};

class BitrateText : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(BitrateText, ParsesOnlyWhatTheBoxAccepts)
{
    const BitrateCase& c = GetParam();
    EXPECT_EQ(parseBitrate(QStringView(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
}

// The limit is on the value, not on the digit count: eleven zeros before 4294967295 still give
// 2^32 - 1, while 4294967296 is one too many for 32 bits. "-0" is refused for its sign, although
// its value would fit.
INSTANTIATE_TEST_SUITE_P(
    Table, BitrateText,
    ::testing::Values(BitrateCase{u"7000", 7000}, BitrateCase{u"  7000 ", 7000}, BitrateCase{u"\t7000\r\n", 7000},
                      BitrateCase{u"+7000", 7000}, BitrateCase{u" +7000 ", 7000}, BitrateCase{u"0", 0u},
                      BitrateCase{u"0007000", 7000}, BitrateCase{u"4294967295", 4294967295u},
                      BitrateCase{u"000000000004294967295", 4294967295u},
                      // Refused: out of range, signs, separators, fractions, letters, blanks.
                      BitrateCase{u"4294967296", std::nullopt}, BitrateCase{u"99999999999999999999999", std::nullopt},
                      BitrateCase{u"-7000", std::nullopt}, BitrateCase{u"-0", std::nullopt},
                      BitrateCase{u"++7000", std::nullopt}, BitrateCase{u"+ 7000", std::nullopt},
                      BitrateCase{u"7,000", std::nullopt}, BitrateCase{u"7 000", std::nullopt},
                      BitrateCase{u"7000.0", std::nullopt}, BitrateCase{u"7e3", std::nullopt},
                      BitrateCase{u"0x1F", std::nullopt}, BitrateCase{u"abc", std::nullopt},
                      BitrateCase{u"", std::nullopt}, BitrateCase{u"   ", std::nullopt},
                      BitrateCase{u"+", std::nullopt},
                      // Digits of other scripts and Unicode spaces are not the box's digits and blanks.
                      BitrateCase{u"\u0667\u0660\u0660\u0660", std::nullopt}, BitrateCase{u"\u00a07000", std::nullopt},
                      BitrateCase{u"\uff17000", std::nullopt}));

} // namespace
} // namespace tessaly
