#pragma once

// Building the boxes of an MP4 file in memory: the movie index (moov) from a track's sample tables,
// and the sample descriptions of H.264 video and AAC audio.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "render/mp4/AacTrack.h"

namespace tessaly::mp4 {

// Big-endian box bytes; open() returns the place whose size close() fills in.
class BoxBuilder {
public:
    std::size_t open(const char (&type)[5]);
    std::size_t openFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags);
    void close(std::size_t at);
    // An MPEG-4 descriptor's tag and length (the length always in four bytes, as common muxers write it).
    std::size_t openDescriptor(std::uint8_t tag);
    void closeDescriptor(std::size_t at);

    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u24(std::uint32_t v) { put(v, 3); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void tag(const char (&type)[5]) { bytes_.insert(bytes_.end(), type, type + 4); }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void raw(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void put(std::uint64_t v, int bytes);
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint32_t kMovieTimescale = 1000;

// Whether a size, offset or duration needs a box's 64-bit form.
constexpr bool needs64(std::uint64_t v)
{
    return v > 0xffffffffu;
}

// A chapter track holds QuickTime text samples, one per chapter, and is referenced by the video track.
enum class TrackKind { Video, Sound, Chapters };

// A chapter as the Nero list in the movie's user data holds it.
struct ChapterMark {
    std::uint64_t start = 0; // in 100 ns units
    std::string title; // UTF-8, at most 255 bytes
};
// The Nero list counts its chapters in one byte; a longer list is left to the chapter track alone.
constexpr std::size_t kMaxChapterMarks = 255;

// What the index says of one track; the tables are the writer's, not copied.
struct TrackIndex {
    std::uint32_t id = 0;
    TrackKind kind = TrackKind::Sound;
    // The track that holds this one's chapters ('chap' reference).
    std::optional<std::uint32_t> chapterTrack;
    int width = 0;
    int height = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0; // in timescale
    std::uint64_t movieDuration = 0; // in kMovieTimescale
    // Where presentation starts in the media; the edit lasts movieDuration less the lead.
    std::optional<std::int64_t> editMediaTime;
    // An empty edit of this long (in kMovieTimescale) before it: the track starts after the movie.
    std::uint64_t editLead = 0;
    std::span<const std::uint8_t> sampleEntry;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> deltas; // (count, delta) runs
    std::span<const std::uint32_t> sizes;
    std::optional<std::span<const std::uint32_t>> syncSamples; // numbered from 1; none: every sample
    std::span<const std::uint32_t> samplesPerChunk;
    std::span<const std::uint64_t> chunkOffsets;
};

// The moov box. `wideOffsets` writes co64 instead of stco. `chapters` go into the movie's user data
// ('udta'/'chpl') when there are some and at most kMaxChapterMarks.
std::vector<std::uint8_t> movieIndex(std::span<const TrackIndex> tracks, bool wideOffsets,
                                     std::span<const ChapterMark> chapters = {});

// The 'avc1' sample entry with its 'avcC' from the encoder's SPS and PPS (Annex B), BT.709 limited range.
std::vector<std::uint8_t> avcSampleEntry(int width, int height, std::span<const std::uint8_t> parameterSets);
// The 'mp4a' sample entry of a copied AAC track.
std::vector<std::uint8_t> aacSampleEntry(const AacTrack& track, std::uint32_t trackId);
// The QuickTime 'text' sample entry of a chapter track.
std::vector<std::uint8_t> chapterSampleEntry();
// One chapter track sample: the title's length and UTF-8 bytes, then an 'encd' box saying UTF-8.
std::vector<std::uint8_t> chapterSample(const std::string& title);

} // namespace tessaly::mp4
