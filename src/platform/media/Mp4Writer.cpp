/*
 * Writes an MP4 with a video track and, if given, an audio track copied from a recording. The
 * constructor lays out ftyp, a reserved gap and an open mdat; frames and samples are then appended
 * in the order they are added, and finish() writes the index into the gap and sets the mdat size.
 * position_ is the offset after the last byte accepted, buffered ones included, and chunk offsets
 * are taken from it. Audio waits as file ranges that must be copied before video is appended.
 * Consecutive samples of one track share a chunk until a flush or a change of track.
 */
#include "platform/media/Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/media/H264Syntax.h"

namespace tessaly {

namespace {

// Milliseconds: the durations in mvhd, tkhd and elst count in this unit, while mdhd and stts use
// each track's own timescale.
constexpr std::uint32_t kMovieTimescale = 1000;
constexpr std::uint32_t kVideoTrackId = 1;
constexpr std::uint32_t kAudioTrackId = 2;
constexpr std::size_t kBufferBytes = std::size_t{4} << 20;
// Fixed-size boxes, names and descriptors of the index, generously: the tables are counted apart.
constexpr std::uint64_t kIndexOverhead = 4096;

// Big-endian boxes in memory; open() returns the place whose size close() fills in.
class BoxBuilder {
public:
    // Boxes nest by being opened inside one another, and close() needs the place its own open()
    // returned. That place is an index, not a pointer, because the vector may move its bytes as it
    // grows.
    std::size_t open(const char (&type)[5])
    {
        const std::size_t at = bytes_.size();
        u32(0);
        tag(type);
        return at;
    }
    std::size_t openFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags)
    {
        const std::size_t at = open(type);
        u32(std::uint32_t{version} << 24 | (flags & 0xffffff));
        return at;
    }
    // The size counts from the size field itself, so 24 bytes of payload make a box of 32. It has
    // 32 bits, which is why the mdat box is written by hand instead.
    void close(std::size_t at)
    {
        const auto size = std::uint32_t(bytes_.size() - at);
        for (int i = 0; i < 4; ++i) {
            bytes_[at + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
        }
    }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u24(std::uint32_t v) { put(v, 3); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void tag(const char (&type)[5]) { bytes_.insert(bytes_.end(), type, type + 4); }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void raw(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // An MPEG-4 descriptor's tag and length (always in four bytes, as common muxers write it).
    std::size_t openDescriptor(std::uint8_t descriptorTag)
    {
        u8(descriptorTag);
        const std::size_t at = bytes_.size();
        zeros(4);
        return at;
    }
    // Unlike a box, a descriptor's length leaves out its tag and the length field. It is stored
    // seven bits per byte, with the top bit set on all but the last: 200 becomes 80 80 81 48 in
    // hex, since 200 is 1 * 128 + 72.
    void closeDescriptor(std::size_t at)
    {
        const auto length = std::uint32_t(bytes_.size() - at - 4);
        for (int i = 0; i < 4; ++i) {
            bytes_[at + std::size_t(i)] = std::uint8_t(((length >> (21 - 7 * i)) & 0x7f) | (i < 3 ? 0x80 : 0));
        }
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    // Most significant byte first: put(0x0102, 2) appends 01, then 02.
    void put(std::uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i) {
            bytes_.push_back(std::uint8_t(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// The identity transform. 1.0 is 0x00010000 in the 16.16 entries but 0x40000000 in the last one,
// which is a 2.30 number.
void unityMatrix(BoxBuilder& b)
{
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
        b.u32(v);
    }
}

bool needs64(std::uint64_t v)
{
    return v > std::numeric_limits<std::uint32_t>::max();
}

// Rounds down. The product is formed in 128 bits because a long duration times a timescale can
// exceed 64; `from` must not be zero. Ninety frames of 512 units at 15360 per second give 46080 *
// 1000 / 15360 = 3000 ms.
std::uint64_t rescale(std::uint64_t value, std::uint64_t from, std::uint64_t to)
{
    return std::uint64_t((unsigned __int128)value * to / from);
}

// 'avcC' from the encoder's SPS and PPS.
void avcConfiguration(BoxBuilder& b, std::span<const std::uint8_t> parameterSets)
{
    // A unit's header byte is put back in front of its payload, because avcC stores whole NAL
    // units without start codes. Whatever is not an SPS lands in `pps`, so a unit of a third kind
    // beside the usual two makes the check below fail.
    std::vector<std::vector<std::uint8_t>> sps;
    std::vector<std::vector<std::uint8_t>> pps;
    for (const h264::NalUnit& unit : h264::splitAnnexB(parameterSets)) {
        std::vector<std::uint8_t> nal{unit.header};
        nal.insert(nal.end(), unit.payload.begin(), unit.payload.end());
        (unit.type == h264::kNalSps ? sps : pps).push_back(std::move(nal));
    }
    // Four bytes are the least an SPS needs here: the NAL header and the three profile and level
    // bytes copied below.
    if (sps.size() != 1 || pps.size() != 1 || sps[0].size() < 4) {
        throw MediaError(std::string("the encoder's parameter sets are not one SPS and one PPS"));
    }
    const std::size_t box = b.open("avcC");
    b.u8(1);
    b.u8(sps[0][1]); // profile_idc
    b.u8(sps[0][2]); // constraint flags
    b.u8(sps[0][3]); // level_idc
    // This promises readers that each NAL unit in a sample follows its length in four bytes.
    // addVideoFrame() stores samples as they come, so the caller must deliver them in that form,
    // not with start codes.
    b.u8(0xff);      // four-byte NAL lengths
    // Three reserved one bits, then the number of SPS in five bits: 1.
    b.u8(0xe1);
    b.u16(std::uint16_t(sps[0].size()));
    b.raw(sps[0]);
    b.u8(1);
    b.u16(std::uint16_t(pps[0].size()));
    b.raw(pps[0]);
    b.close(box);
}

} // namespace

// The frame, key frame and chunk counts in `video` and `chunks` are announced ahead because the
// index's room is fixed before any media is written. The parameter sets are copied since they are
// needed again only when finish() builds avcC.
Mp4Writer::Mp4Writer(const std::filesystem::path& destination, const Video& video, std::optional<Audio> audio,
                     std::uint64_t chunks)
    : destination_(destination.string()), video_(video),
      parameterSets_(video.parameterSets.begin(), video.parameterSets.end()), audio_(std::move(audio)),
      chunkBound_(chunks + 1)
{
    if (video_.frames == 0 || video_.frameRateNumerator == 0 || video_.frameRateDenominator == 0) {
        throw InvalidArgumentError(std::string("an MP4 needs at least one video frame and a frame rate"));
    }
    // Players and editors round timestamps in small timescales; the same doubling a common muxer does.
    videoTrack_.timescale = video_.frameRateNumerator;
    // Doubling both values leaves the frame rate unchanged: 30/1 becomes 15360/512 after nine
    // rounds, while 30000/1001 stays as it is. The bound on frameDelta_ keeps the doubled value
    // within 32 bits.
    frameDelta_ = video_.frameRateDenominator;
    while (videoTrack_.timescale < 10000 && frameDelta_ < (1u << 30)) {
        videoTrack_.timescale *= 2;
        frameDelta_ *= 2;
    }
    videoTrack_.sizes.reserve(video_.frames);
    keyFrameNumbers_.reserve(video_.keyFrames);

    // 32-bit chunk offsets unless the file might outgrow them: every key frame as large as its raw
    // picture (what I_PCM costs at most) plus the whole recording.
    const std::uint64_t rawPicture = std::uint64_t(video_.width) * std::uint64_t(video_.height) * 3 / 2 + 1024;
    // At 1920x1080 a key frame counts as 3,111,424 bytes, so 1381 of them are enough to pass 4 GiB
    // and choose 64-bit offsets.
    std::uint64_t mostBytes = rawPicture * video_.keyFrames + 64 * video_.frames;
    // Four bytes per frame for stsz and four per key frame for stss. The 20 bytes per chunk are a
    // 12-byte stsc entry, in case no two neighbouring chunks are alike, and an offset of up to 8
    // bytes.
    std::uint64_t tables = 4 * video_.frames + 4 * video_.keyFrames + 8 + 20 * chunkBound_;
    if (audio_) {
        const mp4::AudioTrackInfo& track = audio_->track;
        audioTrack_.timescale = track.timescale;
        audioTrack_.sizes.reserve(track.sampleCount);
        mostBytes += track.fileSize;
        // Audio adds its stsz sizes and 8 bytes per stts entry. Merging equal neighbouring
        // durations cannot give more entries than the recording's own table has, provided its
        // samples are added in order.
        tables += 4 * track.sampleCount + 8 * std::uint64_t{track.timeToSampleEntries} + 20 * chunkBound_
            + track.decoderSpecificInfo.size();
        recording_ = ::open(audio_->recording.c_str(), O_RDONLY | O_CLOEXEC);
        if (recording_ < 0) {
            throw IOError("cannot open " + audio_->recording.string() + ": " + std::strerror(errno));
        }
    }
    // Settled before the first byte goes out, because the gap's size follows from it and cannot
    // change later. endChunk() holds the file to this choice, and index() picks stco or co64 by
    // it.
    wide_ = needs64(mostBytes + tables + kIndexOverhead);
    reserved_ = kIndexOverhead + parameterSets_.size() + tables * (wide_ ? 2 : 1);

    out_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_ < 0) {
        fail("creating", errno);
    }
    buffer_.reserve(kBufferBytes);

    BoxBuilder head;
    const std::size_t ftyp = head.open("ftyp");
    head.tag("isom");
    head.u32(0x200);
    for (const auto& brand : {"isom", "iso2", "avc1", "mp41"}) {
        head.raw({reinterpret_cast<const std::uint8_t*>(brand), 4});
    }
    head.close(ftyp);
    write(head.take());
    // ftyp must leave the buffer before position_ jumps over the gap: flushBuffer() works out
    // where the buffered bytes belong by counting back from position_, and would otherwise put
    // them at the end of the gap.
    flushBuffer();
    // The room for the index stays a hole until finish() writes the index and a 'free' box over it.
    position_ += reserved_;
    // The media data box with a 64-bit size, filled in at the end.
    mdatStart_ = position_;
    BoxBuilder mdat;
    // A 32-bit size of 1 refers readers to the 64-bit field after the type, which stays 0 until
    // finish() knows the length. This way the media may pass 4 GiB without moving anything.
    mdat.u32(1);
    mdat.tag("mdat");
    mdat.u64(0);
    write(mdat.take());
}

// Only closes what is still open. Without a completed finish() the file has no index and its mdat
// size is still 0, so it is not a playable video.
Mp4Writer::~Mp4Writer()
{
    if (out_ >= 0) {
        ::close(out_);
    }
    if (recording_ >= 0) {
        ::close(recording_);
    }
}

void Mp4Writer::fail(const std::string& doing, int error) const
{
    throw IOError(doing + " " + destination_ + ": " + std::strerror(error));
}

// The buffer is emptied first when the bytes do not fit, so file order is kept. A piece as large
// as the whole buffer then goes straight to the file at position_, which is right only because
// nothing is pending by then.
void Mp4Writer::write(std::span<const std::uint8_t> bytes)
{
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        flushBuffer();
    }
    if (bytes.size() >= kBufferBytes) {
        writeAt(position_, bytes);
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += bytes.size();
}

// The buffered bytes are the last ones before position_, which therefore stays as it is.
void Mp4Writer::flushBuffer()
{
    writeAt(position_ - buffer_.size(), buffer_);
    buffer_.clear();
}

// Writes at a given offset without touching position_, so finish() can go back to fill the gap and
// the mdat header. A pwrite may take only part of the bytes; the loop sends the rest.
void Mp4Writer::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(out_, bytes.data(), bytes.size(), off_t(offset));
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

// Records where a chunk starts when its first sample arrives. Bytes of the other track must have
// been written or copied by then, or position_ would still lie before them. The limit holds for
// each track separately, since the gap has room for chunkBound_ chunks in each.
void Mp4Writer::beginChunk(Track& track)
{
    if (track.samplesInChunk == 0) {
        if (track.chunkOffsets.size() >= chunkBound_) {
            throw InvalidOperationError("more chunks than announced for " + destination_);
        }
        track.chunkStart = position_;
    }
}

// Does nothing when no chunk is open, so flushing twice adds no empty chunk.
void Mp4Writer::endChunk(Track& track)
{
    if (track.samplesInChunk == 0) {
        return;
    }
    // The layout is fixed by now, so an offset past 32 bits can only be refused; index() would cut
    // it short in stco.
    if (!wide_ && needs64(track.chunkStart)) {
        throw MediaError(destination_ + " outgrew the 32-bit offsets its index was laid out for");
    }
    track.chunkOffsets.push_back(track.chunkStart);
    track.samplesPerChunk.push_back(std::uint32_t(track.samplesInChunk));
    track.samplesInChunk = 0;
}

// Pending audio is copied first, because that moves position_ to where this frame's chunk begins.
// The size must fit the 32-bit entries of stsz, and an empty frame is refused.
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
    videoTrack_.sizes.push_back(std::uint32_t(sample.size()));
    if (key) {
        // Taken after the frame's size is stored, so the count is its number starting from 1, as
        // stss wants: the first frame is 1.
        keyFrameNumbers_.push_back(std::uint32_t(videoTrack_.sizes.size()));
    }
    videoTrack_.duration += frameDelta_;
    ++videoTrack_.samplesInChunk;
}

// Only notes where the sample lies in the recording; copyAudioRuns() moves the bytes later. The
// chunk's start is still correct, since nothing else is appended while its ranges wait.
void Mp4Writer::addAudioSample(const mp4::AudioSample& sample)
{
    if (!audio_) {
        throw InvalidOperationError("no audio track in " + destination_);
    }
    if (videoTrack_.samplesInChunk > 0) {
        flushVideo();
    }
    if (audioTrack_.sizes.size() >= audio_->track.sampleCount) {
        throw InvalidOperationError("more audio samples than the recording has for " + destination_);
    }
    beginChunk(audioTrack_);
    // Samples that touch in the recording become one range and so one read: 200 bytes at 1000
    // followed by 300 bytes at 1200 are kept as 500 bytes at 1000. A gap between them starts a new
    // range.
    if (!audioRuns_.empty() && audioRuns_.back().offset + audioRuns_.back().bytes == sample.offset) {
        audioRuns_.back().bytes += sample.size;
    } else {
        audioRuns_.push_back({sample.offset, sample.size});
    }
    audioRunBytes_ += sample.size;
    audioTrack_.sizes.push_back(sample.size);
    audioTrack_.duration += sample.duration;
    // Run-length form for stts, as pairs of count and duration: 1024, 1024, 960 becomes (2, 1024),
    // (1, 960). A new pair starts at 0 because the increment below counts its first sample too.
    if (audioDeltas_.empty() || audioDeltas_.back().second != sample.duration) {
        audioDeltas_.emplace_back(0, sample.duration);
    }
    ++audioDeltas_.back().first;
    ++audioTrack_.samplesInChunk;
    // The chunk goes on; its bytes need not wait in the run list.
    if (audioRunBytes_ >= kBufferBytes / 4) {
        copyAudioRuns();
    }
}

// Reads the waiting ranges straight into the write buffer, in the order they were added, and
// advances position_ by what arrived. The chunk stays open, so a long one may be copied in several
// goes.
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
            // The buffer grows before the read and is cut back to what came in, or to its old
            // length on failure, so it never keeps bytes that were not read. Otherwise
            // flushBuffer() would place everything at the wrong offset.
            buffer_.resize(at + want);
            const ssize_t n = ::pread(recording_, buffer_.data() + at, want, off_t(run.offset + done));
            if (n <= 0) {
                buffer_.resize(at);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                throw IOError("reading the sound of " + audio_->recording.string() + ": "
                              + (n == 0 ? std::string("the file ends early") : std::string(std::strerror(errno))));
            }
            buffer_.resize(at + std::size_t(n));
            done += std::uint64_t(n);
            position_ += std::uint64_t(n);
        }
    }
    audioRuns_.clear();
    audioRunBytes_ = 0;
}

void Mp4Writer::flushVideo()
{
    endChunk(videoTrack_);
}

void Mp4Writer::flushAudio()
{
    copyAudioRuns();
    endChunk(audioTrack_);
}

// Call it once, after the last sample. Media goes out first, since the index needs the final chunk
// lists and `end` must include every byte. The video counts have to match what was announced; the
// number of audio samples is not compared.
void Mp4Writer::finish()
{
    flushVideo();
    flushAudio();
    if (videoTrack_.sizes.size() != video_.frames || keyFrameNumbers_.size() != video_.keyFrames) {
        throw InvalidOperationError("fewer video frames than announced for " + destination_);
    }
    flushBuffer();
    const std::uint64_t end = position_;

    std::vector<std::uint8_t> moov = index();
    // Eight bytes are kept for the header of the 'free' box that follows the index. A larger index
    // would run into the mdat box.
    if (moov.size() + 8 > reserved_) {
        throw InvalidOperationError("the index of " + destination_ + " outgrew the room laid out for it");
    }
    BoxBuilder free;
    // The box covers the rest of the gap, so a reader stepping from box to box lands on mdat: with
    // 10000 bytes reserved and an index of 6000, it claims 4000. Only its header is written; its
    // contents stay a hole.
    free.u32(std::uint32_t(reserved_ - moov.size()));
    free.tag("free");
    std::vector<std::uint8_t> head = std::move(moov);
    const std::vector<std::uint8_t> freeHeader = free.take();
    head.insert(head.end(), freeHeader.begin(), freeHeader.end());
    // The gap begins right behind ftyp, so players find the index before the media.
    writeAt(mdatStart_ - reserved_, head);

    BoxBuilder mdat;
    mdat.u32(1);
    mdat.tag("mdat");
    // Counted from the start of the box, its 16-byte header included.
    mdat.u64(end - mdatStart_);
    writeAt(mdatStart_, mdat.take());

    const int fd = out_;
    // Given up before the close, so the destructor does not close the descriptor a second time
    // when a failure throws. Some write errors are reported only by close, hence the check.
    out_ = -1;
    if (::close(fd) != 0) {
        fail("writing the video to", errno);
    }
}

// Builds the whole moov box in memory from the lists gathered while adding samples. Both tracks go
// through the same lambda, which branches where video and audio differ. Boxes with durations
// switch to version 1, with 64-bit fields, only when a value needs it.
std::vector<std::uint8_t> Mp4Writer::index() const
{
    const std::uint64_t videoMovieDuration = rescale(videoTrack_.duration, videoTrack_.timescale, kMovieTimescale);
    std::uint64_t audioMovieDuration = 0;
    if (audio_) {
        const mp4::AudioTrackInfo& track = audio_->track;
        // With an edit the track plays for the edit's length, not for all its samples. That length
        // is in the recording's movie timescale and must be converted: 96000 at 48000 becomes 2000
        // ms.
        audioMovieDuration = track.edit && track.movieTimescale > 0
            ? rescale(track.edit->duration, track.movieTimescale, kMovieTimescale)
            : rescale(audioTrack_.duration, audioTrack_.timescale, kMovieTimescale);
    }
    const std::uint64_t movieDuration = std::max(videoMovieDuration, audioMovieDuration);

    BoxBuilder b;
    const std::size_t moov = b.open("moov");
    {
        const bool v1 = needs64(movieDuration);
        const std::size_t mvhd = b.openFull("mvhd", v1 ? 1 : 0, 0);
        if (v1) {
            b.u64(0);
            b.u64(0);
            b.u32(kMovieTimescale);
            b.u64(movieDuration);
        } else {
            b.u32(0);
            b.u32(0);
            b.u32(kMovieTimescale);
            b.u32(std::uint32_t(movieDuration));
        }
        b.u32(0x00010000); // rate 1.0
        b.u16(0x0100);     // volume 1.0
        b.zeros(10);
        unityMatrix(b);
        b.zeros(24);
        // The next free track ID, which must lie above those in use: 3 with sound, 2 without.
        b.u32(audio_ ? kAudioTrackId + 1 : kVideoTrackId + 1);
        b.close(mvhd);
    }

    const auto trak = [&](const Track& track, std::uint32_t trackId, std::uint64_t movieTrackDuration, bool video) {
        const std::size_t trakBox = b.open("trak");
        {
            const bool v1 = needs64(movieTrackDuration);
            const std::size_t tkhd = b.openFull("tkhd", v1 ? 1 : 0, 3); // enabled, in the movie
            if (v1) {
                b.u64(0);
                b.u64(0);
                b.u32(trackId);
                b.u32(0);
                b.u64(movieTrackDuration);
            } else {
                b.u32(0);
                b.u32(0);
                b.u32(trackId);
                b.u32(0);
                b.u32(std::uint32_t(movieTrackDuration));
            }
            b.zeros(8);
            b.u16(0);                          // layer
            b.u16(video ? 0 : 1);              // alternate group
            b.u16(video ? 0 : 0x0100);         // volume
            b.u16(0);
            unityMatrix(b);
            // Width and height are 16.16 fixed-point numbers, so 1920 is stored as 1920 << 16.
            b.u32(video ? std::uint32_t(video_.width) << 16 : 0);
            b.u32(video ? std::uint32_t(video_.height) << 16 : 0);
            b.close(tkhd);
        }
        if (!video && audio_->track.edit) {
            // The recording's own edit: it hides the encoder's priming samples.
            const mp4::EditSegment& edit = *audio_->track.edit;
            const std::size_t edts = b.open("edts");
            // The start is signed, so both ends of the 32-bit range are tested. It is copied
            // without conversion because the audio track keeps the recording's timescale; only the
            // duration is in milliseconds.
            const bool v1 = needs64(movieTrackDuration) || edit.mediaTime > INT32_MAX || edit.mediaTime < INT32_MIN;
            const std::size_t elst = b.openFull("elst", v1 ? 1 : 0, 0);
            b.u32(1);
            if (v1) {
                b.u64(movieTrackDuration);
                b.u64(std::uint64_t(edit.mediaTime));
            } else {
                b.u32(std::uint32_t(movieTrackDuration));
                b.u32(std::uint32_t(std::int32_t(edit.mediaTime)));
            }
            b.u32(0x00010000);
            b.close(elst);
            b.close(edts);
        }
        const std::size_t mdia = b.open("mdia");
        {
            const bool v1 = needs64(track.duration);
            const std::size_t mdhd = b.openFull("mdhd", v1 ? 1 : 0, 0);
            if (v1) {
                b.u64(0);
                b.u64(0);
                b.u32(track.timescale);
                b.u64(track.duration);
            } else {
                b.u32(0);
                b.u32(0);
                b.u32(track.timescale);
                b.u32(std::uint32_t(track.duration));
            }
            // Three letters in five bits each, counted from 'a' as 1: u, n, d are 21, 14, 4, which
            // pack to 0x55c4.
            b.u16(0x55c4); // "und"
            b.u16(0);
            b.close(mdhd);
        }
        {
            const std::size_t hdlr = b.openFull("hdlr", 0, 0);
            b.u32(0);
            if (video) {
                b.tag("vide");
            } else {
                b.tag("soun");
            }
            b.zeros(12);
            const std::string_view name = video ? "VideoHandler" : "SoundHandler";
            b.raw({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
            // Ends the name, since the string_view's length leaves out the terminator.
            b.u8(0);
            b.close(hdlr);
        }
        const std::size_t minf = b.open("minf");
        if (video) {
            const std::size_t vmhd = b.openFull("vmhd", 0, 1);
            b.zeros(8);
            b.close(vmhd);
        } else {
            const std::size_t smhd = b.openFull("smhd", 0, 0);
            b.zeros(4);
            b.close(smhd);
        }
        {
            const std::size_t dinf = b.open("dinf");
            const std::size_t dref = b.openFull("dref", 0, 0);
            b.u32(1);
            const std::size_t url = b.openFull("url ", 0, 1); // the data is in this file
            b.close(url);
            b.close(dref);
            b.close(dinf);
        }
        const std::size_t stbl = b.open("stbl");
        {
            const std::size_t stsd = b.openFull("stsd", 0, 0);
            b.u32(1);
            if (video) {
                const std::size_t avc1 = b.open("avc1");
                b.zeros(6);
                b.u16(1); // data reference
                b.zeros(16);
                b.u16(std::uint16_t(video_.width));
                b.u16(std::uint16_t(video_.height));
                b.u32(0x00480000); // 72 dpi
                b.u32(0x00480000);
                b.u32(0);
                b.u16(1); // frames per sample
                b.zeros(32);
                b.u16(0x0018);
                b.u16(0xffff);
                avcConfiguration(b, parameterSets_);
                // BT.709 limited range, as the encoder's VUI says; players that read only this box agree.
                const std::size_t colr = b.open("colr");
                b.tag("nclx");
                b.u16(1);
                b.u16(1);
                b.u16(1);
                b.u8(0);
                b.close(colr);
                b.close(avc1);
            } else {
                const mp4::AudioTrackInfo& info = audio_->track;
                const std::size_t mp4a = b.open("mp4a");
                b.zeros(6);
                b.u16(1);
                b.zeros(8);
                b.u16(info.channels);
                b.u16(16);
                b.zeros(4);
                // The field is 16.16, so its integer part ends at 65535: 48000 fits, 96000 does
                // not and is written as 0. The AudioSpecificConfig below carries the rate as well.
                b.u32(info.sampleRate <= 0xffff ? info.sampleRate << 16 : 0);
                const std::size_t esds = b.openFull("esds", 0, 0);
                // The descriptors nest: 0x05 with the AudioSpecificConfig lies in 0x04, and that
                // and 0x06 lie in 0x03. They must be closed from the inside out, because each
                // length covers all that was added since its opening.
                const std::size_t es = b.openDescriptor(0x03);
                b.u16(std::uint16_t(trackId));
                b.u8(0);
                const std::size_t config = b.openDescriptor(0x04);
                b.u8(info.objectTypeIndication);
                b.u8(0x15); // audio stream
                b.u24(info.bufferSizeDB);
                b.u32(info.maxBitrate);
                b.u32(info.avgBitrate);
                const std::size_t specific = b.openDescriptor(0x05);
                b.raw(info.decoderSpecificInfo);
                b.closeDescriptor(specific);
                b.closeDescriptor(config);
                const std::size_t sl = b.openDescriptor(0x06);
                b.u8(0x02);
                b.closeDescriptor(sl);
                b.closeDescriptor(es);
                b.close(esds);
                b.close(mp4a);
            }
            b.close(stsd);
        }
        {
            const std::size_t stts = b.openFull("stts", 0, 0);
            if (video) {
                // All frames last equally long, so one entry covers the track.
                b.u32(1);
                b.u32(std::uint32_t(track.sizes.size()));
                b.u32(frameDelta_);
            } else {
                b.u32(std::uint32_t(audioDeltas_.size()));
                for (const auto& [count, delta] : audioDeltas_) {
                    b.u32(count);
                    b.u32(delta);
                }
            }
            b.close(stts);
        }
        if (video) {
            const std::size_t stss = b.openFull("stss", 0, 0);
            b.u32(std::uint32_t(keyFrameNumbers_.size()));
            for (std::uint32_t n : keyFrameNumbers_) {
                b.u32(n);
            }
            b.close(stss);
        }
        {
            // stsc lists a chunk only where the number of samples changes: chunks of 30, 30 and 28
            // samples give (1, 30), (3, 28). Readers apply an entry until the next one's first
            // chunk.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first chunk (from 1), samples
            for (std::size_t i = 0; i < track.samplesPerChunk.size(); ++i) {
                if (runs.empty() || runs.back().second != track.samplesPerChunk[i]) {
                    runs.emplace_back(std::uint32_t(i + 1), track.samplesPerChunk[i]);
                }
            }
            const std::size_t stsc = b.openFull("stsc", 0, 0);
            b.u32(std::uint32_t(runs.size()));
            for (const auto& [first, samples] : runs) {
                b.u32(first);
                b.u32(samples);
                // The sample description to use, counted from 1; stsd holds just one.
                b.u32(1);
            }
            b.close(stsc);
        }
        {
            const std::size_t stsz = b.openFull("stsz", 0, 0);
            // A common size of 0 says that the sizes differ and a table of them follows.
            b.u32(0);
            b.u32(std::uint32_t(track.sizes.size()));
            for (std::uint32_t size : track.sizes) {
                b.u32(size);
            }
            b.close(stsz);
        }
        if (wide_) {
            const std::size_t co64 = b.openFull("co64", 0, 0);
            b.u32(std::uint32_t(track.chunkOffsets.size()));
            for (std::uint64_t offset : track.chunkOffsets) {
                b.u64(offset);
            }
            b.close(co64);
        } else {
            const std::size_t stco = b.openFull("stco", 0, 0);
            b.u32(std::uint32_t(track.chunkOffsets.size()));
            for (std::uint64_t offset : track.chunkOffsets) {
                // The cast loses nothing: endChunk() has refused larger offsets when wide_ is
                // false.
                b.u32(std::uint32_t(offset));
            }
            b.close(stco);
        }
        b.close(stbl);
        b.close(minf);
        b.close(mdia);
        b.close(trakBox);
    };
    trak(videoTrack_, kVideoTrackId, videoMovieDuration, true);
    if (audio_) {
        trak(audioTrack_, kAudioTrackId, audioMovieDuration, false);
    }
    b.close(moov);
    return b.take();
}

} // namespace tessaly
