#include "platform/av/MediaFile.h"

#include <cstddef>
#include <mutex>
#include <optional>

#include <sys/stat.h>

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

// What tells one version of a file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static std::optional<FileIdentity> of(const char* path)
    {
        struct stat status {};
        if (::stat(path, &status) != 0) {
            return std::nullopt;
        }
        return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    }

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct ReopenableFile {
    std::mutex mutex;
    MediaFile file;
    FileIdentity identity;
};

ReopenableFile& reopenable()
{
    static ReopenableFile kept;
    return kept;
}

MediaFile takeForReopening(const std::filesystem::path& path)
{
    ReopenableFile& kept = reopenable();
    std::lock_guard lock(kept.mutex);
    if (!kept.file) {
        return nullptr;
    }
    const std::optional<FileIdentity> now = FileIdentity::of(path.c_str());
    if (!now || !(*now == kept.identity)) {
        return nullptr;
    }
    return std::move(kept.file);
}

} // namespace

void MediaFileCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

void offerForReopening(MediaFile file)
{
    // The identity is read now, a moment after the file was opened; a change within that moment is
    // as likely as one between two openings.
    const std::optional<FileIdentity> identity = file && file->url ? FileIdentity::of(file->url) : std::nullopt;
    MediaFile replaced; // closed after the lock is released
    ReopenableFile& kept = reopenable();
    std::lock_guard lock(kept.mutex);
    replaced = std::move(kept.file);
    if (identity) {
        kept.file = std::move(file);
        kept.identity = *identity;
    }
}

void forgetFileForReopening()
{
    MediaFile forgotten; // closed after the lock is released
    ReopenableFile& kept = reopenable();
    std::lock_guard lock(kept.mutex);
    forgotten = std::move(kept.file);
}

OpenedMediaFile openMediaFile(const std::filesystem::path& path)
{
    if (MediaFile kept = takeForReopening(path)) {
        return {std::move(kept), 0, ""};
    }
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
