#pragma once

#include <optional>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/av/LibAv.h"
#include "platform/av/SoundPlacement.h"

struct AVAudioFifo;

namespace tessaly {

// The recording's audio for the output file: AAC packets copied as they are, anything else decoded
// and encoded to AAC-LC. Either way the packets come one after the other from time 0 in timeBase();
// where the sound lies in the recording, and how much of it is priming, placement() says.
class AudioSource {
public:
    AudioSource(const std::string& path, int streamIndex, std::int64_t bitrate);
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
        std::int64_t first = 0;   // when the first shown sample plays in the recording
        std::int64_t priming = 0; // what the packets hold before it
        std::int64_t shown = 0;
    };
    // In timeBase(), once next() has returned false.
    Placement placement() const;
    const AVFormatContext* recording() const { return input_.get(); }
    int streamIndex() const { return stream_->index; }

private:
    bool readSourcePacket(AVPacket* packet);
    bool pumpEncoder(AVPacket* packet);
    void decodeMore();
    av::Frame audioFrame(int samples) const;
    void toFifo(AVFrame* converted, int samples);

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
    std::int64_t samplesOut_ = 0;     // the output's time of the next packet
    std::int64_t samplesEncoded_ = 0; // fed to the encoder
    bool sourceEnded_ = false;
    std::optional<SoundClock> copied_;        // the copied packets, timed as in the recording
    std::optional<std::int64_t> firstDecoded_; // the encoder's first sample, timed as in the recording
};

} // namespace tessaly
