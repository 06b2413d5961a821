#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/LibAv.h"
#include "platform/av/SoundPlacement.h"

struct AVAudioFifo;

namespace tessaly {

// The recording's audio for the output file: AAC packets copied as they are, anything else decoded
// and encoded to AAC-LC. Either way the packets come one after the other from time 0 in timeBase(),
// each placed on the recording's clock (SoundTimeline): a hole in it is filled with silence (silent
// AAC frames where packets are copied), an overlap cut. Where the sound lies in the recording, and
// how much of it is priming, placement() says.
class AudioSource {
public:
    // Thrown by next() where copied packets cannot keep the recording's clock: a hole that no silent
    // frame of its AAC can fill, or frames so long that moving one whole misplaces the sound. The
    // sound is then to be encoded instead.
    class CopyCannotKeepTime : public std::exception {
    public:
        const char* what() const noexcept override { return "the copied sound cannot keep the recording's time"; }
    };

    enum class Mode { CopyAac, Encode };

    // CopyAac copies AAC sound and encodes any other.
    AudioSource(const std::string& path, int streamIndex, std::int64_t bitrate, Mode mode = Mode::CopyAac);
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Adds the output stream to a muxer that has not written its header yet.
    AVStream* addStream(AVFormatContext* output);

    // The next packet into `packet`, timed in timeBase(); false when the recording's audio has ended.
    bool next(AVPacket* packet);
    AVRational timeBase() const;
    // How long the recording says its audio lasts, in seconds; nullopt when it does not say.
    std::optional<double> declaredSeconds() const;
    const std::string& path() const { return path_; }

    struct Placement {
        std::int64_t first = 0; // when the first shown sample plays in the recording
        std::int64_t priming = 0; // what the packets hold before it
        std::int64_t shown = 0;
    };
    // In timeBase(), once next() has returned false.
    Placement placement() const;
    const AVFormatContext* recording() const { return input_.get(); }
    int streamIndex() const { return stream_->index; }

private:
    bool readSourcePacket(AVPacket* packet);
    bool nextCopied(AVPacket* packet);
    bool pumpEncoder(AVPacket* packet);
    void decodeMore();
    void convertDecoded();
    void drainResampler();
    av::Frame audioFrame(int samples) const;
    // Converted samples, the first `skip` cut, go to the FIFO in turn with silence for the holes.
    void queue(av::Frame samples, int count, std::int64_t skip = 0);
    void refillFifo();
    void writeFifo(const AVFrame& samples, int from, int to);

    std::string path_;
    av::Input input_;
    AVStream* stream_ = nullptr;
    av::CodecContext decoder_;
    av::CodecContext encoder_;
    av::Resampler resampler_;
    struct FifoFreer {
        void operator()(AVAudioFifo* fifo) const;
    };
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
    av::Frame decoded_;
    av::Packet sourcePacket_;
    std::int64_t samplesOut_ = 0; // the output's time of the next packet
    std::int64_t samplesEncoded_ = 0; // fed to the encoder
    bool sourceEnded_ = false;
    // Copying: the packets, timed as in the recording; a packet held back while silence goes first;
    // the silent frame, made when a hole first needs it.
    std::optional<SoundClock> copied_;
    std::int64_t frameSamples_ = 1024;
    av::Packet held_;
    std::int64_t silentFramesDue_ = 0;
    std::optional<std::optional<std::vector<std::uint8_t>>> silentFrame_;
    // Encoding: the decoded samples, in the encoder's time base; what the resampler is set up for.
    std::optional<SoundTimeline> decodedTimeline_;
    struct Pending {
        std::int64_t silence = 0; // or samples:
        av::Frame samples;
        int count = 0;
        int skip = 0;
    };
    std::deque<Pending> pending_;
    bool linkSamples_ = false; // the timestamps count the samples of each link at its own rate (OggLinks)
    int resamplerRate_ = 0;
    int resamplerFormat_ = -1;
    AVChannelLayout resamplerLayout_{};
};

} // namespace tessaly
