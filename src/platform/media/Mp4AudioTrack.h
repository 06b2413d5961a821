#pragma once

// Where every AAC sample of a recording lies, read straight from the MP4's sample tables so that the
// sound can be copied into the rendered video by file ranges. Opening reads only box headers and the
// short tables; the long ones are streamed while iterating, so memory stays the same for a recording of
// three minutes or three hours.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tessaly::mp4 {

class Mp4File;

// The one edit of a track whose edit list has a single segment (AAC encoders write one to hide
// their priming samples).
struct EditSegment {
    std::int64_t mediaTime = 0;      // where presentation starts, in the track's timescale
    std::uint64_t duration = 0;      // in the movie's timescale (mvhd)
};

struct AudioTrackInfo {
    std::uint32_t trackId = 0;
    std::uint32_t movieTimescale = 0;     // mvhd
    std::uint32_t timescale = 0;          // mdhd
    std::uint64_t mediaDuration = 0;      // mdhd, in timescale
    std::uint16_t channels = 0;           // mp4a sample entry
    // mp4a sample entry: the integer part of its 16.16 value, or of the double that a QuickTime
    // version 2 sound description carries instead.
    std::uint32_t sampleRate = 0;
    std::uint8_t objectTypeIndication = 0; // esds DecoderConfigDescriptor
    std::uint32_t bufferSizeDB = 0, maxBitrate = 0, avgBitrate = 0; // esds DecoderConfigDescriptor
    std::vector<std::uint8_t> decoderSpecificInfo; // esds DecoderSpecificInfo: the AudioSpecificConfig
    std::optional<EditSegment> edit;      // none when the track has no edit list
    std::uint64_t sampleCount = 0;        // stsz
    std::uint32_t timeToSampleEntries = 0; // stts entry count (an upper bound for a run-length re-encoding)
    std::uint64_t fileSize = 0;
};

struct AudioSample {
    std::uint64_t offset = 0;   // in the file
    std::uint32_t size = 0;
    std::uint32_t duration = 0; // in timescale
};

// Throws the MediaError "the sound of <recording> stops at <stops> s although the file says it lasts
// <lasts> s: the recording is damaged or incomplete" (seconds with one decimal): a recording cut short
// still opens and states its full length, and without this the video would fall silent part-way.
[[noreturn]] void throwRecordingStopsEarly(const std::filesystem::path& recording, double stops, double lasts);

class Mp4AudioTrack {
public:
    // The track that libavformat would call stream `streamIndex` (the mov demuxer makes one stream per
    // 'trak', in file order), when the file is a plain (not fragmented) MP4/MOV/M4A whose that track is
    // AAC ('mp4a' with an esds of object type 0x40, 0x66, 0x67 or 0x68) with a single sample
    // description and sample tables this reader understands. nullptr otherwise: the caller then takes
    // the general libavformat path, so "not for me" must never be an exception.
    // Throws IOError when the file cannot be opened/read, MediaError when it IS such a file but its tables
    // contradict themselves (counts that disagree, chunk tables that do not cover the samples, a zero-size
    // box loop...), naming the path.
    static std::unique_ptr<Mp4AudioTrack> open(const std::filesystem::path& path, int streamIndex);

    ~Mp4AudioTrack();
    Mp4AudioTrack(const Mp4AudioTrack&) = delete;
    Mp4AudioTrack& operator=(const Mp4AudioTrack&) = delete;

    const AudioTrackInfo& info() const;
    // The file the samples lie in, open for reading them by range.
    const Mp4File& file() const;

    // The next sample in decoding order into `sample`; false after the last. Streams the stsz, stco/co64,
    // stsc and stts tables from the file through small buffers: memory stays the same however long the
    // recording. When a sample lies (partly) beyond the end of the file, throws as
    // throwRecordingStopsEarly: where the complete samples end against the track's length (the edit's
    // duration if any, else mdhd's), both as presentation time (less the edit's priming). Also MediaError for an absurd sample (size 0
    // or over 1 MiB, duration 0). Once it has thrown, every later call throws the same error.
    bool next(AudioSample& sample);

private:
    class Cursor;

    Mp4AudioTrack(AudioTrackInfo info, std::unique_ptr<Cursor> cursor);
    bool advance(AudioSample& sample);
    [[noreturn]] void stopsEarly() const;

    AudioTrackInfo info_;
    std::unique_ptr<Cursor> cursor_;
    std::exception_ptr failure_;
};

} // namespace tessaly::mp4
