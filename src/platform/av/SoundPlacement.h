#pragma once

// Where a recording's sound lies as players place it: which track they play, the samples a decoder
// shows of it (what the file marks as encoder priming or padding is decoded but not shown), and how
// long after the recording's start it begins. The probe and the renderer both measure with this, so
// the length the schedule is checked against is the length the video gets.

#include <cstdint>
#include <optional>

#include "platform/av/SoundTimeline.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace tessaly {

// The track a player plays: the first marked default in the file's own order when the file marks
// any, otherwise the first. Cover art is a picture, never a sound track. -1 when there is none.
int chooseSoundStream(const AVFormatContext* file);

// How many ticks of `timeBase` the samples of `packet` last: counted from the packet where the codec
// says how (a fixed frame size, PCM's bytes), else as the container states it; 0 when neither tells.
std::int64_t packetTicks(const AVStream* stream, const AVPacket& packet, AVRational timeBase);

// Whether the container's timestamps may jump at a discontinuity (a transport stream's, as an HLS
// capture with a lost segment or a spliced stream has).
bool timestampsMayJump(const AVFormatContext* file);

// Ogg's timestamps count the samples of each link at its own rate, while libavformat keeps the time
// base of the first link's rate: the second link of a chained file recorded at 44.1 kHz after one at
// 48 kHz would otherwise last 8 % less than it plays. Follows the links of a Vorbis track by the
// identification header that starts each, which libavformat hands on as a packet.
class OggLinks {
public:
    OggLinks(const AVFormatContext* file, const AVStream* stream);
    // False for a header packet of the codec's, which holds no sound; notes a new link's rate.
    bool holdsSound(const AVPacket& packet);
    // Ticks of the stream's time base as the current link counts them, in real ticks of it.
    std::int64_t real(std::int64_t ticks) const;
    // Whether the timestamps count the samples of each link: decoded frames tell the link's rate.
    bool countLinkSamples() const { return ogg_; }

private:
    bool ogg_ = false;
    bool vorbis_ = false;
    int streamRate_ = 0;
    int linkRate_ = 0;
};

// A sound track's packets in decoding order, placed on the recording's clock (SoundTimeline), and the
// shown samples among them, in one time base.
class SoundClock {
public:
    // `sampleRate` is the codec's, in which libavformat counts the samples to skip; `granule` as
    // SoundTimeline's.
    SoundClock(AVRational timeBase, int sampleRate, std::int64_t granule, bool jumpsRestart);

    // A packet timed in the clock's time base, lasting `ticks`: where it goes.
    SoundTimeline::Placed add(const AVPacket& packet, std::int64_t ticks);

    AVRational timeBase() const { return timeBase_; }
    bool started() const { return first_.has_value(); }
    // When the first shown sample plays, in the file's timeline.
    std::int64_t first() const { return first_.value_or(0); }
    // What is decoded before the first shown sample: the packets marked as not shown and the samples
    // skipped in the first one that is.
    std::int64_t priming() const { return shownFrom_.value_or(0); }
    // From the first shown sample to the end of the last, silence put into holes included.
    std::int64_t shown() const { return first_ ? shownTo_ - *shownFrom_ : 0; }

private:
    AVRational timeBase_;
    int sampleRate_;
    SoundTimeline timeline_;
    std::optional<std::int64_t> first_;
    // Where the shown samples lie among what the packets hold, placed as they are.
    std::optional<std::int64_t> shownFrom_;
    std::int64_t shownTo_ = 0;
};

// The sound as libavformat's index lists it, when the container lists every sample in one (MP4 and
// QuickTime do; other containers are indexed while they are read, if at all).
struct IndexedSound {
    int entries = 0; // the index entries to copy, from the first: priming and shown sound
    std::int64_t start = 0; // the first entry's time
    std::int64_t first = 0; // when the first shown sample plays
    std::int64_t shown = 0; // how long the sound plays
    std::int64_t lastTicks = 0; // how long the last copied entry lasts
    // Every entry but the last lasts one frame of the codec's exactly: the timestamps are the samples'
    // own count, and the entries can be copied as they are, one after the other.
    bool wholeFrames = false;
};

// nullopt when the index does not list the track's samples one after the other in decoding order
// (a fragmented file, edits that repeat or skip parts, a table that ends before the track does): the
// packets must be read instead. Throws MediaError, naming the file, when the index places samples
// beyond the file's end: a download cut short still lists its whole recording.
std::optional<IndexedSound> indexedSound(AVFormatContext* file, AVStream* stream);

// Where the sound of `stream` begins and how long it plays, in the stream's time base.
struct SoundSpan {
    AVRational timeBase{1, 1};
    std::int64_t lead = 0; // from the recording's start (its earliest picture or sound) to the first shown sample
    std::int64_t shown = 0;
    bool readPackets = false; // measured from the packets, which leaves the file read to its end
};

// From the index where it lists every sample, otherwise by reading every packet of the sound (an
// ADTS file, whose length libavformat only estimates from its bitrate, among them). Throws MediaError
// naming the file when the file is damaged or its sound has no shown sample.
SoundSpan measureSound(AVFormatContext* file, int stream);

// How long after the recording's start a sound whose first shown sample plays at `first` (in
// `timeBase`) begins: the start is the earliest of its pictures and sounds, cover art aside.
std::int64_t leadOf(const AVFormatContext* file, int stream, std::int64_t first, AVRational timeBase);

// Throws as throwRecordingStopsEarly when the sound ends (at `end`, in `timeBase`) more than a second
// before the length its stream states: a file cut short (a download that broke off) still opens and
// states its full length. A length libavformat only estimated from the bitrate is no statement.
void checkStatedLength(const AVFormatContext* file, int stream, std::int64_t end, AVRational timeBase);

// "the sound of <file> stops at <stops> s although the file says it lasts <lasts> s: the recording
// is damaged or incomplete".
[[noreturn]] void throwRecordingStopsEarly(const AVFormatContext* file, double stops, double lasts);

} // namespace tessaly
