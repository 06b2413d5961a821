#include "platform/av/MediaFile.h"

#include <cstddef>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace tessaly {

namespace {

// libavformat allocates what a file's headers declare: a WAV whose tag list claims 2 GB gets 2 GB,
// zeroed, before the read finds that the file ends. Nothing we open or encode needs a block near this
// (the largest, a 64-megapixel slide's picture, is 96 MB; a day-long recording's index a few tens),
// so a damaged file fails to open instead of taking the memory. FFmpeg's own limit is INT_MAX.
constexpr std::size_t kMaxLibAvBlock = std::size_t{256} << 20;

void limitLibAvBlocks()
{
    // The limit is global to FFmpeg and not meant to change while it allocates: set it once, before
    // the first file is opened.
    static std::once_flag once;
    std::call_once(once, [] { av_max_alloc(kMaxLibAvBlock); });
}

} // namespace

void MediaFileCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

OpenedMediaFile openMediaFile(const std::filesystem::path& path)
{
    limitLibAvBlocks();
    AVFormatContext* raw = nullptr;
    if (const int code = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); code < 0) {
        return {nullptr, code, "opening"};
    }
    MediaFile file(raw);
    if (const int code = avformat_find_stream_info(file.get(), nullptr); code < 0) {
        return {nullptr, code, "reading the streams of"};
    }
    return {std::move(file), 0, ""};
}

} // namespace tessaly
