#include "platform/core/MediaProbe.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tessaly {

namespace {
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;
} // namespace

TimeSpan probeMediaDuration(const std::filesystem::path& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return TimeSpan{0};
    }
    FormatContext context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0 || context->duration == AV_NOPTS_VALUE
        || context->duration <= 0) {
        return TimeSpan{0};
    }
    // AV_TIME_BASE is microseconds; a tick is 100 ns.
    return TimeSpan{context->duration * 10};
}

} // namespace tessaly
