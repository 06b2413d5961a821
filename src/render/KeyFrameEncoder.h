#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/h264/H264Syntax.h"

struct AVFrame;
struct x264_t;

namespace tessaly {

struct KeyFrameSettings {
    int width = 0;
    int height = 0;
    // x264's preset for the key frames; the repeated frames never reach the encoder, so a slower
    // preset costs only per slide.
    std::string preset = "superfast";
    // Encoder threads (slices of one key frame); 0 lets x264 choose.
    int threads = 0;
    // The finest quantiser tried first; a key frame that does not fit its bit budget is retried coarser.
    int firstQp = 20;
    int frameRateNumerator = 5;
    int frameRateDenominator = 1;
};

// What one encode of a key frame gave.
struct KeyFrameTry {
    int qp = 0;
    std::int64_t bytes = 0;
};

// A libx264 encoder whose every picture becomes an IDR frame; the repeated frames between two slides
// are written here as all-skip P pictures from the parameter sets x264 itself wrote. Constrained
// Baseline with CAVLC, which every common decoder takes. Encoders made with the same settings write
// the same parameter sets, so key frames can be encoded on several at once.
class KeyFrameEncoder {
public:
    explicit KeyFrameEncoder(const KeyFrameSettings& settings);
    ~KeyFrameEncoder();
    KeyFrameEncoder(const KeyFrameEncoder&) = delete;
    KeyFrameEncoder& operator=(const KeyFrameEncoder&) = delete;

    // The SPS and PPS as an Annex B byte stream, for the container's decoder configuration.
    const std::vector<std::uint8_t>& parameterSets() const { return parameterSets_; }

    // One IDR access unit (Annex B) of a yuv420p picture of the encoder's size at the first quantiser.
    std::vector<std::uint8_t> encodeKeyFrame(const AVFrame& picture) { return encode(picture, settings_.firstQp); }

    int firstQp() const { return settings_.firstQp; }

    // The picture again, coarser than `tried` (an encode of it that did not fit, from this encoder or
    // one with the same settings), until it fits in budgetBytes (the coarsest quantiser when nothing
    // does). `tried` becomes the try returned, so a later refit to a smaller budget goes on from there.
    std::vector<std::uint8_t> refitKeyFrame(const AVFrame& picture, KeyFrameTry& tried, std::int64_t budgetBytes);

    // The access unit that repeats the previous picture, frameNum pictures after the last IDR.
    const std::vector<std::uint8_t>& repeatFrame(std::uint32_t frameNum) const;

    const h264::SequenceParameters& sequenceParameters() const { return sps_; }

private:
    void readParameterSets();
    std::vector<std::uint8_t> encode(const AVFrame& picture, int qp);

    struct Closer {
        void operator()(x264_t* encoder) const;
    };
    std::unique_ptr<x264_t, Closer> encoder_;
    KeyFrameSettings settings_;
    h264::SequenceParameters sps_;
    h264::PictureParameters pps_;
    std::vector<std::uint8_t> parameterSets_;
    // One per value of frame_num: the repeated frames differ only in it.
    std::vector<std::vector<std::uint8_t>> repeatFrames_;
    std::int64_t nextPts_ = 0;
};

} // namespace tessaly
