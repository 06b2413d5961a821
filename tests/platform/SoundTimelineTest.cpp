// Where the pieces of a sound go on the recording's clock: the cases that recordings made by real
// tools (sound_clock_test) do not reach, timed in samples at 48 kHz.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/av/SoundTimeline.h"

namespace tessaly {
namespace {

constexpr std::int64_t kFrame = 1024;
constexpr std::int64_t kSecond = 48000;

struct Piece {
    std::int64_t pts;
    std::int64_t length = kFrame;
};

struct Case {
    const char* name;
    std::int64_t granule; // 1: decoded samples; kFrame: copied packets
    bool jumpsRestart;
    std::vector<Piece> pieces;
    std::int64_t silence; // put in, over all pieces
    std::int64_t trimmed; // cut, over all pieces
};

// `count` frames back to back from `from`, stamped to the sample.
std::vector<Piece> frames(std::int64_t from, int count)
{
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        pieces.push_back({from + i * kFrame});
    }
    return pieces;
}

// The same, each stamped as a millisecond clock rounds it.
std::vector<Piece> framesInMs(std::int64_t from, int count)
{
    std::vector<Piece> pieces = frames(from, count);
    for (Piece& piece : pieces) {
        piece.pts = std::int64_t(std::round(double(piece.pts) * 1000 / kSecond)) * kSecond / 1000;
    }
    return pieces;
}

std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    // Matroska's and FLV's milliseconds, and jitter up to the tolerance, move nothing.
    {"RoundedTimestampsMoveNothing", kFrame, false, framesInMs(0, 3000), 0, 0},
    {"JitterWithinTheToleranceMovesNothing", 1, false, {{0}, {kFrame + 600}, {2 * kFrame - 600}, {3 * kFrame}}, 0, 0},
    // A lost segment: silence to the sample where samples are decoded, to the nearest frame where
    // packets are copied (a 4 s hole is 187.5 frames).
    {"AHoleBecomesSilence", 1, false, frames(0, 10) + frames(10 * kFrame + 4 * kSecond, 10), 4 * kSecond, 0},
    {"AHoleBecomesWholeSilentFrames", kFrame, false, frames(0, 10) + frames(10 * kFrame + 4 * kSecond, 10),
     188 * kFrame, 0},
    {"AnOverlapIsCut", 1, false, {{0}, {kFrame}, {kFrame + 100}, {2 * kFrame + 100}}, 0, kFrame - 100},
    {"AnOverlappingPacketIsLeftOut", kFrame, false, {{0}, {kFrame}, {kFrame}, {2 * kFrame}}, 0, kFrame},
    // The next link of a chained Ogg file counts from 0 again.
    {"AJumpBackStartsTheClockAnew", 1, false, framesInMs(0, 500) + framesInMs(0, 500), 0, 0},
    // A transport stream's discontinuity, as FFmpeg reads one: more than 10 s forward.
    {"ATransportStreamsJumpIsADiscontinuity", kFrame, true, frames(0, 10) + frames(10 * kFrame + 11 * kSecond, 10), 0,
     0},
    {"ATransportStreamsShorterHoleIsFilled", 1, true, frames(0, 10) + frames(10 * kFrame + 9 * kSecond, 10),
     9 * kSecond, 0},
    {"ALongHoleElsewhereIsFilled", 1, false, frames(0, 10) + frames(10 * kFrame + 60 * kSecond, 10), 60 * kSecond, 0},
    {"AJumpOfHoursIsABrokenClock", 1, false, frames(0, 10) + frames(10 * kFrame + 7200 * kSecond, 10), 0, 0},
};

class SoundTimelineTest : public ::testing::TestWithParam<Case> {};

TEST_P(SoundTimelineTest, PlacesEveryPieceByItsTimestampAndLength)
{
    const Case& c = GetParam();
    SoundTimeline timeline(AVRational{1, int(kSecond)}, c.granule, c.jumpsRestart);
    std::int64_t silence = 0;
    std::int64_t trimmed = 0;
    std::int64_t lengths = 0;
    for (const Piece& piece : c.pieces) {
        const SoundTimeline::Placed placed = timeline.place(piece.pts, piece.length);
        EXPECT_GE(placed.silence, 0);
        EXPECT_GE(placed.trim, 0);
        EXPECT_TRUE(c.granule == 1 || placed.trim == 0 || placed.trim == piece.length)
            << "packets go whole or not at all";
        EXPECT_EQ(placed.silence % c.granule, 0);
        silence += placed.silence;
        trimmed += placed.trim;
        lengths += piece.length;
    }
    EXPECT_EQ(silence, c.silence);
    EXPECT_EQ(trimmed, c.trimmed);
    EXPECT_EQ(timeline.length(), lengths + silence - trimmed);
    EXPECT_EQ(timeline.origin(), c.pieces.front().pts);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundTimelineTest, ::testing::ValuesIn(kCases),
                         [](const auto& generated) { return std::string(generated.param.name); });

// A damaged file's timestamps and lengths may be anything: nothing overflows, nothing goes negative.
TEST(SoundTimelineLimits, ExtremeTimesStayInRange)
{
    SoundTimeline timeline(AVRational{1, 48000}, 1, false);
    for (const std::int64_t pts : {INT64_MIN + 1, std::int64_t{0}, INT64_MAX, std::int64_t{-5}, INT64_MAX / 2}) {
        const SoundTimeline::Placed placed = timeline.place(pts, INT64_MAX);
        EXPECT_GE(placed.silence, 0);
        EXPECT_GE(placed.trim, 0);
        EXPECT_GE(timeline.length(), 0);
    }
}

} // namespace
} // namespace tessaly
