#pragma once

#include <optional>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/LibAv.h"

struct AVAudioFifo;

namespace tessaly {

// The recording's audio for the output file: AAC packets copied with their own timestamps (the
// encoder-delay edit list survives), anything else decoded and encoded to AAC-LC.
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
    std::int64_t samplesOut_ = 0;
    bool sourceEnded_ = false;
};

} // namespace tessaly
