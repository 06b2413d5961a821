#pragma once

// Writes the rendered MP4 in one pass: ftyp, room for the index, then the media data. The index (moov)
// goes into that room at the end, so the file starts with its index, as players streaming it want,
// without the second pass that moves the index to the front. Audio samples are copied from the
// recording by file range, never decoded or handed over one packet at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/UniqueFd.h"
#include "render/mp4/AacTrack.h"

namespace tessaly {

class Mp4Writer {
public:
    // A chapter from the start of a video frame until the next chapter (the last until the end).
    struct Chapter {
        std::uint64_t frame = 0;
        std::string title; // UTF-8
    };
    struct Video {
        int width = 0;
        int height = 0;
        std::uint32_t frameRateNumerator = 0;
        std::uint32_t frameRateDenominator = 0;
        // The SPS and PPS as the encoder wrote them (Annex B).
        std::span<const std::uint8_t> parameterSets;
        std::uint64_t frames = 0;
        std::uint64_t keyFrames = 0;
        // None, or starting at frame 0 and ascending: written as a QuickTime chapter track that the
        // video track refers to, and as a Nero chapter list when there are at most 255.
        std::span<const Chapter> chapters;
    };
    // The recording's AAC track, copied sample by sample in its own timing from the file it lies in.
    struct Audio {
        AudioSampleBytes& bytes;
        AacTrack track;
    };

    // Creates (truncates) `destination`. `frames` and `keyFrames` are what will be written, exactly;
    // `chunks` bounds how often the caller switches from one track to the other, per track.
    Mp4Writer(const std::filesystem::path& destination, const Video& video, std::optional<Audio> audio,
              std::uint64_t chunks);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // One access unit, its NAL units length-prefixed (h264::toLengthPrefixed), for the video chunk being
    // gathered. A sample of the other track ends the chunk.
    void addVideoFrame(std::span<const std::uint8_t> sample, bool key);
    // One sample of the recording for the audio chunk being gathered; samples come in decoding order.
    void addAudioSample(const AudioSample& sample);

    // Writes the index and closes the file; the file is complete only when this returns.
    void finish();

private:
    struct Track {
        std::uint32_t timescale = 0;
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint64_t> chunkOffsets;
        std::vector<std::uint32_t> samplesPerChunk;
        std::uint64_t samplesInChunk = 0;
        std::uint64_t chunkStart = 0;
        std::uint64_t duration = 0; // in timescale
        std::vector<std::pair<std::uint32_t, std::uint32_t>> deltas; // (count, delta) runs

        void add(std::uint32_t size, std::uint32_t delta);
    };
    struct Run {
        std::uint64_t offset = 0;
        std::uint64_t bytes = 0;
    };

    void takeChapters();
    void chooseVideoTimescale();
    void setAsideIndexRoom();
    void writeHead();
    void write(std::span<const std::uint8_t> bytes);
    void flushBuffer();
    void startWriteback();
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void beginChunk(Track& track);
    void endChunk(Track& track);
    void copyAudioRuns();
    void flushAudio();
    void writeChapters();
    std::vector<std::uint8_t> index() const;
    [[noreturn]] void fail(const std::string& doing, int error) const;

    const std::string destination_;
    Video video_; // without its parameter sets: the sample entry below holds them
    std::vector<std::uint8_t> videoSampleEntry_;
    std::optional<Audio> audio_;
    std::vector<std::uint8_t> audioSampleEntry_;
    UniqueFd out_;
    std::uint64_t reserved_ = 0; // bytes set aside for the index after ftyp
    std::uint64_t mdatStart_ = 0;
    std::uint64_t position_ = 0; // where the next byte lands in the file
    std::uint64_t writtenBack_ = 0; // the bytes before this have been handed to the disk
    std::vector<std::uint8_t> buffer_;
    bool wide_ = false; // 64-bit chunk offsets
    Track videoTrack_;
    std::vector<std::uint32_t> keyFrameNumbers_;
    std::uint32_t frameDelta_ = 0;
    Track audioTrack_;
    std::vector<Chapter> chapters_;
    Track chapterTrack_;
    std::vector<Run> audioRuns_;
    std::uint64_t audioRunBytes_ = 0;
    const std::uint64_t chunkBound_;
};

} // namespace tessaly
