#include "render/mp4/Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/core/SystemError.h"
#include "platform/core/WideInt.h"
#include "render/mp4/BoxWriter.h"

namespace tessaly {

using mp4::BoxBuilder;
using mp4::needs64;

namespace {

constexpr std::uint32_t kVideoTrackId = 1;
constexpr std::uint32_t kAudioTrackId = 2;
constexpr std::uint32_t kChapterTrackId = 3;
// The chapter track's boxes, and the user data's chapter list head, apart from the tables.
constexpr std::uint64_t kChapterOverhead = 1024;
// Bytes gathered for one write: larger writes than this went no faster.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// Written data is handed to the disk in runs of this size while the render goes on, so the flush that
// publishes the video finds little left to write: a three-hour lecture's 150 MB, all at the end, kept
// the user waiting a fifth of a second or more after the last slide.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;
// Fixed-size boxes, names and descriptors of the index, generously: the tables are counted apart.
constexpr std::uint64_t kIndexOverhead = 4096;

std::uint64_t rescale(std::uint64_t value, std::uint64_t from, std::uint64_t to)
{
    return std::uint64_t(UInt128{value} * to / from);
}

} // namespace

Mp4Writer::Mp4Writer(const std::filesystem::path& destination, const Video& video, std::optional<Audio> audio,
                     std::uint64_t chunks)
    : destination_(destination.string()), video_(video), audio_(std::move(audio)), chunkBound_(chunks + 1)
{
    // Built first so that parameter sets the index cannot describe fail before any media is written.
    videoSampleEntry_ = mp4::avcSampleEntry(video_.width, video_.height, video_.parameterSets);
    if (audio_) {
        audioSampleEntry_ = mp4::aacSampleEntry(audio_->track, kAudioTrackId);
    }
    if (video_.frames == 0 || video_.frameRateNumerator == 0 || video_.frameRateDenominator == 0) {
        throw InvalidArgumentError(std::string("an MP4 needs at least one video frame and a frame rate"));
    }
    takeChapters();
    chooseVideoTimescale();
    videoTrack_.sizes.reserve(video_.frames);
    keyFrameNumbers_.reserve(video_.keyFrames);
    if (audio_) {
        audioTrack_.timescale = audio_->track.timescale;
        audioTrack_.sizes.reserve(audio_->track.sampleCount);
    }
    setAsideIndexRoom();
    video_.parameterSets = {};

    out_ = UniqueFd(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out_.valid()) {
        fail("creating", errno);
    }
    buffer_.reserve(kBufferBytes);
    writeHead();
}

void Mp4Writer::takeChapters()
{
    chapters_.assign(video_.chapters.begin(), video_.chapters.end());
    video_.chapters = {};
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
        const bool ordered = i == 0 ? chapters_[i].frame == 0 : chapters_[i].frame > chapters_[i - 1].frame;
        if (!ordered || chapters_[i].frame >= video_.frames || chapters_[i].title.size() > 255) {
            throw InvalidArgumentError("chapter " + std::to_string(i + 1) + " of " + destination_ +
                                       " is out of order, past the last frame, or its title is over 255 bytes");
        }
    }
}

// Players and editors round timestamps in small timescales; the same doubling a common muxer does.
void Mp4Writer::chooseVideoTimescale()
{
    videoTrack_.timescale = video_.frameRateNumerator;
    frameDelta_ = video_.frameRateDenominator;
    while (videoTrack_.timescale < 10000 && frameDelta_ < (1u << 30)) {
        videoTrack_.timescale *= 2;
        frameDelta_ *= 2;
    }
}

// The index goes in front of the media, so its room is counted before any media is written, from the
// sample counts known up front; and 32-bit chunk offsets unless the file might outgrow them: every key
// frame as large as its raw picture (what I_PCM costs at most) plus the whole recording.
void Mp4Writer::setAsideIndexRoom()
{
    const std::uint64_t rawPicture = std::uint64_t(video_.width) * std::uint64_t(video_.height) * 3 / 2 + 1024;
    std::uint64_t mostBytes = rawPicture * video_.keyFrames + 64 * video_.frames;
    std::uint64_t tables = 4 * video_.frames + 4 * video_.keyFrames + 8 + 20 * chunkBound_;
    if (audio_) {
        const AacTrack& track = audio_->track;
        mostBytes += track.bytes;
        tables += 4 * track.sampleCount + 8 * track.durationRuns + 20 * chunkBound_ + track.audioSpecificConfig.size();
    }
    if (!chapters_.empty()) {
        tables += kChapterOverhead;
        for (const Chapter& chapter : chapters_) {
            // A sample's size and time, its place in the chapter list, and the sample itself.
            tables += 4 + 8 + 9 + chapter.title.size();
            mostBytes += 2 + chapter.title.size() + 12;
        }
    }
    wide_ = needs64(mostBytes + tables + kIndexOverhead);
    reserved_ = kIndexOverhead + video_.parameterSets.size() + tables;
}

// ftyp, the room for the index, and the head of the media data box.
void Mp4Writer::writeHead()
{
    BoxBuilder head;
    const std::size_t ftyp = head.open("ftyp");
    head.tag("isom");
    head.u32(0x200);
    head.tag("isom");
    head.tag("iso2");
    head.tag("avc1");
    head.tag("mp41");
    head.close(ftyp);
    write(head.take());
    flushBuffer();
    // The room for the index stays a hole until finish() writes the index and a 'free' box over it.
    position_ += reserved_;
    // The media data box with a 64-bit size, filled in at the end.
    mdatStart_ = position_;
    BoxBuilder mdat;
    mdat.u32(1);
    mdat.tag("mdat");
    mdat.u64(0);
    write(mdat.take());
}

Mp4Writer::~Mp4Writer() = default;

void Mp4Writer::fail(const std::string& doing, int error) const
{
    throwSystemError(QString::fromStdString(doing + " " + destination_), error);
}

void Mp4Writer::write(std::span<const std::uint8_t> bytes)
{
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        flushBuffer();
    }
    if (bytes.size() >= kBufferBytes) {
        writeAt(position_, bytes);
        position_ += bytes.size();
        startWriteback();
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        position_ += bytes.size();
    }
}

void Mp4Writer::flushBuffer()
{
    writeAt(position_ - buffer_.size(), buffer_);
    buffer_.clear();
    startWriteback();
}

void Mp4Writer::startWriteback()
{
    const std::uint64_t written = position_ - buffer_.size();
    if (written - writtenBack_ < kWritebackBytes) {
        return;
    }
    // Only a start: it returns without waiting. A file system that cannot do it, or a write that will
    // fail, is not lost by ignoring its answer: the flush before publishing reports that.
    static_cast<void>(
        ::sync_file_range(out_.get(), off_t(writtenBack_), off_t(written - writtenBack_), SYNC_FILE_RANGE_WRITE));
    writtenBack_ = written;
}

void Mp4Writer::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(out_.get(), bytes.data(), bytes.size(), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("writing the video to", errno);
        }
        bytes = bytes.subspan(std::size_t(n));
        offset += std::uint64_t(n);
    }
}

void Mp4Writer::beginChunk(Track& track)
{
    if (track.samplesInChunk == 0) {
        if (track.chunkOffsets.size() >= chunkBound_) {
            throw InvalidOperationError("more chunks than announced for " + destination_);
        }
        track.chunkStart = position_;
    }
}

void Mp4Writer::endChunk(Track& track)
{
    if (track.samplesInChunk == 0) {
        return;
    }
    if (!wide_ && needs64(track.chunkStart)) {
        throw MediaError(destination_ + " outgrew the 32-bit offsets its index was laid out for");
    }
    track.chunkOffsets.push_back(track.chunkStart);
    track.samplesPerChunk.push_back(std::uint32_t(track.samplesInChunk));
    track.samplesInChunk = 0;
}

void Mp4Writer::addVideoFrame(std::span<const std::uint8_t> sample, bool key)
{
    if (audioTrack_.samplesInChunk > 0) {
        flushAudio();
    }
    if (videoTrack_.sizes.size() >= video_.frames) {
        throw InvalidOperationError("more video frames than announced for " + destination_);
    }
    if (sample.empty() || needs64(sample.size())) {
        throw MediaError("an unusable video frame for " + destination_);
    }
    beginChunk(videoTrack_);
    write(sample);
    videoTrack_.add(std::uint32_t(sample.size()), frameDelta_);
    if (key) {
        keyFrameNumbers_.push_back(std::uint32_t(videoTrack_.sizes.size()));
    }
}

void Mp4Writer::addAudioSample(const AudioSample& sample)
{
    if (!audio_) {
        throw InvalidOperationError("no audio track in " + destination_);
    }
    if (videoTrack_.samplesInChunk > 0) {
        endChunk(videoTrack_);
    }
    if (audioTrack_.sizes.size() >= audio_->track.sampleCount) {
        throw InvalidOperationError("more audio samples than the recording has for " + destination_);
    }
    beginChunk(audioTrack_);
    if (!audioRuns_.empty() && audioRuns_.back().offset + audioRuns_.back().bytes == sample.offset) {
        audioRuns_.back().bytes += sample.size;
    } else {
        audioRuns_.push_back({sample.offset, sample.size});
    }
    audioRunBytes_ += sample.size;
    audioTrack_.add(sample.size, sample.duration);
    // The chunk goes on; its bytes need not wait in the run list.
    if (audioRunBytes_ >= kBufferBytes / 4) {
        copyAudioRuns();
    }
}

void Mp4Writer::copyAudioRuns()
{
    for (const Run& run : audioRuns_) {
        std::uint64_t done = 0;
        while (done < run.bytes) {
            if (buffer_.size() == kBufferBytes) {
                flushBuffer();
            }
            const std::size_t room = kBufferBytes - buffer_.size();
            const std::size_t want = std::size_t(std::min<std::uint64_t>(room, run.bytes - done));
            const std::size_t at = buffer_.size();
            buffer_.resize(at + want);
            audio_->bytes.read(run.offset + done, {buffer_.data() + at, want});
            done += want;
            position_ += want;
        }
    }
    audioRuns_.clear();
    audioRunBytes_ = 0;
}

void Mp4Writer::flushAudio()
{
    copyAudioRuns();
    endChunk(audioTrack_);
}

// The chapter titles go after all media, in one chunk: they are read once, when the file is opened.
void Mp4Writer::writeChapters()
{
    if (chapters_.empty()) {
        return;
    }
    chapterTrack_.timescale = videoTrack_.timescale;
    beginChunk(chapterTrack_);
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
        const std::uint64_t end = i + 1 < chapters_.size() ? chapters_[i + 1].frame : video_.frames;
        const std::uint64_t delta = (end - chapters_[i].frame) * frameDelta_;
        if (needs64(delta)) {
            throw MediaError("a chapter of " + destination_ + " lasts longer than its index can say");
        }
        const std::vector<std::uint8_t> sample = mp4::chapterSample(chapters_[i].title);
        write(sample);
        chapterTrack_.add(std::uint32_t(sample.size()), std::uint32_t(delta));
    }
    endChunk(chapterTrack_);
}

void Mp4Writer::finish()
{
    endChunk(videoTrack_);
    flushAudio();
    writeChapters();
    if (videoTrack_.sizes.size() != video_.frames || keyFrameNumbers_.size() != video_.keyFrames) {
        throw InvalidOperationError("fewer video frames than announced for " + destination_);
    }
    flushBuffer();
    const std::uint64_t end = position_;

    std::vector<std::uint8_t> moov = index();
    if (moov.size() + 8 > reserved_) {
        throw InvalidOperationError("the index of " + destination_ + " outgrew the room laid out for it");
    }
    BoxBuilder free;
    free.u32(std::uint32_t(reserved_ - moov.size()));
    free.tag("free");
    std::vector<std::uint8_t> head = std::move(moov);
    const std::vector<std::uint8_t> freeHeader = free.take();
    head.insert(head.end(), freeHeader.begin(), freeHeader.end());
    writeAt(mdatStart_ - reserved_, head);

    BoxBuilder mdat;
    mdat.u32(1);
    mdat.tag("mdat");
    mdat.u64(end - mdatStart_);
    writeAt(mdatStart_, mdat.take());

    // close() is where some file systems report a write that did not make it.
    if (::close(out_.release()) != 0) {
        fail("writing the video to", errno);
    }
}

void Mp4Writer::Track::add(std::uint32_t size, std::uint32_t delta)
{
    sizes.push_back(size);
    duration += delta;
    if (deltas.empty() || deltas.back().second != delta) {
        deltas.emplace_back(0, delta);
    }
    ++deltas.back().first;
    ++samplesInChunk;
}

std::vector<std::uint8_t> Mp4Writer::index() const
{
    const auto tables = [](const Track& track, mp4::TrackIndex& index) {
        index.timescale = track.timescale;
        index.duration = track.duration;
        index.deltas = track.deltas;
        index.sizes = track.sizes;
        index.samplesPerChunk = track.samplesPerChunk;
        index.chunkOffsets = track.chunkOffsets;
    };
    std::vector<mp4::TrackIndex> tracks(1);
    mp4::TrackIndex& video = tracks.front();
    video.id = kVideoTrackId;
    video.kind = mp4::TrackKind::Video;
    video.width = video_.width;
    video.height = video_.height;
    video.movieDuration = rescale(videoTrack_.duration, videoTrack_.timescale, mp4::kMovieTimescale);
    video.sampleEntry = videoSampleEntry_;
    video.syncSamples = std::span<const std::uint32_t>(keyFrameNumbers_);
    tables(videoTrack_, video);

    if (audio_) {
        const AacTrack& info = audio_->track;
        mp4::TrackIndex& audio = tracks.emplace_back();
        audio.id = kAudioTrackId;
        // The edit hides the encoder's priming samples and places the sound after its lead, to the
        // millisecond the movie counts in (the shown part rounded up: no sample it holds is cut).
        const UInt128 scale = info.timescale;
        const auto toMovie = [&](std::int64_t ticks, UInt128 rounding) {
            return std::uint64_t((std::uint64_t(ticks) * UInt128{mp4::kMovieTimescale} + rounding) / scale);
        };
        audio.editLead = toMovie(info.lead, scale / 2);
        if (info.priming > 0 || audio.editLead > 0 || std::uint64_t(info.shown) < audioTrack_.duration) {
            audio.editMediaTime = info.priming;
        }
        audio.movieDuration = audio.editLead + toMovie(info.shown, scale - 1);
        audio.sampleEntry = audioSampleEntry_;
        tables(audioTrack_, audio);
    }

    std::vector<mp4::ChapterMark> marks;
    const std::vector<std::uint8_t> chapterEntry = mp4::chapterSampleEntry();
    if (!chapters_.empty()) {
        // Re-taken from the vector: the emplace below may move the video track's entry.
        tracks.front().chapterTrack = kChapterTrackId;
        mp4::TrackIndex& chapters = tracks.emplace_back();
        chapters.id = kChapterTrackId;
        chapters.kind = mp4::TrackKind::Chapters;
        chapters.movieDuration = tracks.front().movieDuration;
        chapters.sampleEntry = chapterEntry;
        tables(chapterTrack_, chapters);
        for (const Chapter& chapter : chapters_) {
            marks.push_back({rescale(chapter.frame * frameDelta_, videoTrack_.timescale, 10'000'000), chapter.title});
        }
    }
    return mp4::movieIndex(tracks, wide_, marks);
}

} // namespace tessaly
