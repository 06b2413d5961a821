/*
 * Checks formatTimeSpan against a table of tick counts and the exact text for each.
 */
#include <gtest/gtest.h>

#include "page/TimeSpanText.h"

namespace tessaly {
namespace {

struct SpanCase {
    std::int64_t ticks;
    const char* text;
};

class TimeSpanText : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TimeSpanText, FormatsAsTheDurationBoxShowsIt)
{
    EXPECT_EQ(formatTimeSpan(TimeSpan(GetParam().ticks)).toStdString(), GetParam().text);
}

// A tick is 100 ns, so a second has ten million and a fraction takes seven digits.
constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;

// The rows sit on the edges: one tick below a day is "23:59:59.9999999", a full day "1.00:00:00".
// INT64_MIN has no positive counterpart in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeSpanText,
    ::testing::Values(SpanCase{0, "00:00:00"}, SpanCase{45 * 60 * kSecond, "00:45:00"},
                      SpanCase{kHour + 2 * 60 * kSecond + 3 * kSecond + kSecond / 4, "01:02:03.2500000"},
                      SpanCase{1, "00:00:00.0000001"}, SpanCase{kSecond - 1, "00:00:00.9999999"},
                      SpanCase{kDay - 1, "23:59:59.9999999"}, SpanCase{kDay, "1.00:00:00"},
                      SpanCase{12 * kDay + 3 * kHour + 5, "12.03:00:00.0000005"},
                      SpanCase{-(90 * kSecond), "-00:01:30"}, SpanCase{INT64_MAX, "10675199.02:48:05.4775807"},
                      SpanCase{INT64_MIN, "-10675199.02:48:05.4775808"}));

} // namespace
} // namespace tessaly
