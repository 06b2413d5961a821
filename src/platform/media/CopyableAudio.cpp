/*
 * Settles where AAC samples can be copied from. The constructor first tries the recording itself.
 * When Mp4AudioTrack::open returns null, convert() pulls packets from an AudioSource into a
 * one-stream MP4 at the scratch path, which is then opened as the track instead. converted_
 * records which way it went and so whether the destructor has a file to remove. A recording that
 * open() rejects by throwing is not converted: the error leaves the constructor.
 */
#include "platform/media/CopyableAudio.h"

#include <optional>
#include <system_error>

#include "platform/core/Error.h"
#include "platform/media/AudioSource.h"
#include "platform/media/LibAv.h"

namespace tessaly {

namespace {

struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        // Still set when convert() leaves by an exception; after its normal end avio_closep has
        // already nulled it.
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

} // namespace

CopyableAudio::CopyableAudio(const std::filesystem::path& recording, int streamIndex, std::int64_t bitrate,
                             std::filesystem::path scratch, const Progress& progress, std::stop_token stop)
    : recording_(recording), scratch_(std::move(scratch))
{
    track_ = mp4::Mp4AudioTrack::open(recording_, streamIndex);
    if (track_) {
        return;
    }
    converted_ = true;
    try {
        convert(streamIndex, bitrate, progress, std::move(stop));
        // Stream 0, because convert() adds a single stream to the scratch file, whatever
        // streamIndex was in the recording.
        track_ = mp4::Mp4AudioTrack::open(scratch_, 0);
        if (!track_) {
            throw MediaError("the sound of " + recording_.string() + " converted to AAC cannot be read back");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so a partial scratch
        // file has to be removed here.
        std::error_code ignored;
        std::filesystem::remove(scratch_, ignored);
        throw;
    }
}

CopyableAudio::~CopyableAudio()
{
    if (converted_) {
        // The track reads from the scratch file, so it is let go before the file is removed.
        track_.reset();
        std::error_code ignored; // a scratch file left behind is hidden and harmless
        std::filesystem::remove(scratch_, ignored);
    }
}

void CopyableAudio::convert(int streamIndex, std::int64_t bitrate, const Progress& progress, std::stop_token stop)
{
    AudioSource audio(recording_.string(), streamIndex, bitrate);
    const std::string target = scratch_.string();
    AVFormatContext* raw = nullptr;
    av::check(avformat_alloc_output_context2(&raw, nullptr, "mp4", target.c_str()), "preparing " + target);
    Output output(raw);
    AVStream* stream = audio.addStream(output.get());
    av::check(avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE), "creating " + target);
    av::check(avformat_write_header(output.get(), nullptr), "writing the header of " + target);

    const std::optional<double> declared = audio.declaredSeconds();
    av::Packet packet = av::allocPacket();
    double endSeconds = 0.0;
    for (std::uint64_t count = 0; audio.next(packet.get()); ++count) {
        const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (at != AV_NOPTS_VALUE) {
            // Taken before the rescale below, while the times are still in the source's time base:
            // a packet at 1024 lasting 1024 in 1/48000 ends at 2048/48000, about 0.043 s.
            endSeconds = std::max(endSeconds, double(at + packet->duration) * av_q2d(audio.timeBase()));
        }
        packet->stream_index = stream->index;
        packet->pos = -1;
        // Writing the header may have changed the stream's time base, so it is read from the
        // stream here.
        av_packet_rescale_ts(packet.get(), audio.timeBase(), stream->time_base);
        const int written = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
        av::check(written, "writing the converted sound to " + target);
        // Packets 0, 256, 512 and so on look for a stop request and report progress.
        if ((count & 255) == 0) {
            if (stop.stop_requested()) {
                throw OperationCanceledError("converting the sound of " + recording_.string() + " was stopped");
            }
            if (progress && declared && *declared > 0) {
                progress(std::min(1.0, endSeconds / *declared));
            }
        }
    }
    // A recording cut short (a download that broke off, a damaged copy) still opens and states its full
    // length. That length is often an estimate (an MP3's, from its bitrate): a second's slack keeps whole
    // recordings from being refused.
    constexpr double kSlackSeconds = 1.0;
    // With 3600 s declared, sound ending at 3599.2 s passes and at 3598.5 s is refused.
    if (declared && endSeconds + kSlackSeconds < *declared) {
        mp4::throwRecordingStopsEarly(recording_, endSeconds, *declared);
    }
    av::check(av_write_trailer(output.get()), "finishing " + target);
    // Closed here rather than left to OutputCloser, which would drop an error from writing out the
    // last buffered bytes.
    av::check(avio_closep(&output->pb), "writing " + target);
}

} // namespace tessaly
