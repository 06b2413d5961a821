#include "cli/RecordingProbe.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tessaly::cli {

namespace {
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
} // namespace

bool hasAudioTrack(const std::filesystem::path& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        return false;
    }
    return av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
}

} // namespace tessaly::cli
