/*
 * Checks that quietLibAvLog reads TESSALY_FFMPEG_LOG, sets libav's global log level from it and
 * returns that level, falling back to quiet.
 */
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/av/LibAvLog.h"

namespace tessaly {
namespace {

// FFmpeg stays quiet unless the variable names a level it knows.
TEST(LibAvLogTest, IsQuietUnlessALevelIsAskedFor)
{
    const struct {
        const char* asked; // null: not set
        int level;
    } cases[] = {
        {nullptr, AV_LOG_QUIET}, {"warning", AV_LOG_WARNING}, {"debug", AV_LOG_DEBUG},
        {"loud", AV_LOG_QUIET},  {"", AV_LOG_QUIET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "(not set)");
        if (c.asked) {
            ::setenv("TESSALY_FFMPEG_LOG", c.asked, 1);
        } else {
            ::unsetenv("TESSALY_FFMPEG_LOG");
        }
        // Starts from a level that no case expects, so a call that sets nothing cannot pass on
        // what the round before left behind.
        av_log_set_level(AV_LOG_INFO);
        EXPECT_EQ(quietLibAvLog(), c.level);
        EXPECT_EQ(av_log_get_level(), c.level);
    }
    ::unsetenv("TESSALY_FFMPEG_LOG");
}

} // namespace
} // namespace tessaly
