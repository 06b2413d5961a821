/*
 * Sets FFmpeg's process-wide log level from an environment variable, falling back to silence, and
 * reports the level chosen.
 */
#include "platform/av/LibAvLog.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace tessaly {

int quietLibAvLog()
{
    static constexpr struct {
        const char* name;
        int level;
    } kLevels[] = {
        {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
        {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
        {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
    };
    // Stays in force when the variable is unset or matches no name; the comparison is exact, so
    // "Error" or a number also means quiet.
    int level = AV_LOG_QUIET;
    if (const char* asked = std::getenv("TESSALY_FFMPEG_LOG")) {
        for (const auto& known : kLevels) {
            if (std::strcmp(asked, known.name) == 0) {
                level = known.level;
            }
        }
    }
    av_log_set_level(level);
    return level;
}

} // namespace tessaly
