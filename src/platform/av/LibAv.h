#pragma once

// Owning handles and error helpers for the FFmpeg C API, shared by the media layer's sources only.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "platform/av/MediaFile.h"

namespace tessaly::av {

struct CodecContextFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ResamplerFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using Input = MediaFile;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;

Frame allocFrame();
Packet allocPacket();

// FFmpeg's text for an error code.
std::string errorText(int code);

// Throws a MediaError "<doing>: <FFmpeg's text>" when code is negative; returns code otherwise.
int check(int code, const std::string& doing);

// Opens a media file and reads its stream parameters; a MediaError names the path.
Input openInput(const std::string& path);

} // namespace tessaly::av
