/*
 * Renders a composition of still pictures, with sound if it has a background track, into an MP4
 * file: a slide is one H.264 key frame followed by repeat frames until its time is over.
 * renderStillVideo() checks the input and runs a Renderer, which maps clips to frame spans, then
 * opens the audio, the encoder and the output in that order. Key frames come from a KeyFrameQueue
 * in span order and are refitted only when they exceed the bitrate budget kept through
 * videoBytes_. Writing a video frame first writes the audio due by its time, which interleaves the
 * two streams.
 */
#include "platform/media/StillVideoRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <sched.h>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/core/Error.h"
#include "platform/media/AudioReadAhead.h"
#include "platform/media/AudioSource.h"
#include "platform/media/KeyFrameEncoder.h"
#include "platform/media/LibAv.h"
#include "platform/media/KeyFrameQueue.h"
#include "platform/media/SlidePicture.h"

namespace tessaly {

namespace {

struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        // avformat_free_context() does not close the file, so that comes first. After a successful
        // run pb is already null, because run() closes the file itself to see the result.
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Which output frames one clip covers: [first, end).
struct FrameSpan {
    std::size_t clip = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
};

// Clip boundaries rounded to the nearest frame, from the running sum of the durations, so rounding
// never adds up: every slide starts within half a frame of its own time.
std::vector<FrameSpan> frameSpans(const std::vector<MediaClip>& clips, const MediaRatio& rate)
{
    // Halves round away from zero. At 25 frames a second, two clips of 1.03 s end at 25.75 and
    // 51.5 frames, so they cover [0, 26) and [26, 52).
    const auto toFrame = [&](TimeSpan at) {
        const std::int64_t scale = std::int64_t{rate.Denominator} * TimeSpan::period::den;
        return av_rescale_rnd(at.count(), rate.Numerator, scale, AV_ROUND_NEAR_INF);
    };
    std::vector<FrameSpan> spans;
    TimeSpan at{0};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::int64_t first = toFrame(at);
        at += clips[i].duration();
        const std::int64_t end = toFrame(at);
        // A clip too short to reach the next frame gets no span: 0.01 s at 25 frames a second
        // rounds to [0, 0). The spans still join without gaps, since the next clip starts at the
        // same frame.
        if (end > first) {
            spans.push_back({i, first, end});
        }
    }
    return spans;
}

// The cores this process may run on (taskset, cgroups), not the machine's.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    // Reached when the mask cannot be read, for instance because the kernel's is larger than
    // cpu_set_t. This may return 0, which the caller raises to 1.
    return int(std::thread::hardware_concurrency());
}

bool profileIsRenderable(const MediaEncodingProfile& profile)
{
    const VideoEncodingProperties& v = profile.Video;
    return v.Width > 0 && v.Height > 0 && v.Width <= kMaxPictureSide && v.Height <= kMaxPictureSide && v.Bitrate > 0
        && v.FrameRate.Numerator > 0 && v.FrameRate.Denominator > 0
        && v.FrameRate.Numerator / v.FrameRate.Denominator <= 240;
}

class Renderer {
public:
    Renderer(const MediaComposition& composition, const std::filesystem::path& destination,
             const MediaEncodingProfile& profile, const MediaComposition::Progress& progress, std::stop_token stop)
        : composition_(composition), destination_(destination.string()), profile_(profile), progress_(progress),
          stop_(std::move(stop)), frameRate_{int(profile.Video.FrameRate.Numerator), int(profile.Video.FrameRate.Denominator)},
          frameTime_{frameRate_.den, frameRate_.num},
          layout_(PictureLayout::forFirstPicture(QSize(int(profile.Video.Width), int(profile.Video.Height)))),
          packet_(av::allocPacket())
    {
    }

    void run()
    {
        spans_ = frameSpans(composition_.Clips, profile_.Video.FrameRate);
        if (spans_.empty()) {
            throw InvalidOperationError(std::string("the composition has no clip that lasts a frame"));
        }
        // The spans start at frame 0 and have no gaps, so the end of the last one is the frame
        // count.
        totalFrames_ = spans_.back().end;
        report(0.0);
        // Audio and encoder come before openOutput(), which needs both for its streams. An error
        // in either is thus raised before the destination is created.
        openAudio();
        encoder_.emplace(keyFrameSettings());
        openOutput();
        if (audio_) {
            audioAhead_.emplace(*audio_, 4096);
        }
        writeVideoAndAudio();
        av::check(av_write_trailer(output_.get()), "finishing " + destination_);
        // Closed here rather than left to OutputCloser, which ignores the result: an error while
        // flushing the last bytes must fail the rendering. The trailer has to be written by then.
        av::check(avio_closep(&output_->pb), "writing " + destination_);
        report(100.0);
    }

private:
    void openAudio()
    {
        // Without a track audio_ stays empty, and the other steps test it to leave sound out. Only
        // the first track is used.
        if (composition_.BackgroundAudioTracks.empty()) {
            return;
        }
        const EmbeddedAudioTrack& track = composition_.BackgroundAudioTracks.front().source();
        audio_.emplace(track.file().path().string(), track.streamIndex(), profile_.Audio.Bitrate);
    }

    void openOutput()
    {
        AVFormatContext* raw = nullptr;
        av::check(avformat_alloc_output_context2(&raw, nullptr, "mp4", destination_.c_str()),
                  "preparing the MP4 output " + destination_);
        // From here on output_ frees the context, and the streams with it, when a later step
        // throws.
        output_.reset(raw);

        videoStream_ = avformat_new_stream(output_.get(), nullptr);
        if (!videoStream_) {
            throw std::bad_alloc();
        }
        AVCodecParameters* video = videoStream_->codecpar;
        video->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codec_id = AV_CODEC_ID_H264;
        video->format = AV_PIX_FMT_YUV420P;
        video->width = layout_.frame.width();
        video->height = layout_.frame.height();
        video->bit_rate = profile_.Video.Bitrate;
        video->color_range = AVCOL_RANGE_MPEG;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->color_space = AVCOL_SPC_BT709;
        video->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
        const std::vector<std::uint8_t>& headers = encoder_->parameterSets();
        // FFmpeg frees this buffer with the stream, so it must come from its own allocator. Its
        // bit readers may read past the end, hence the zeroed padding, which extradata_size leaves
        // out.
        video->extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!video->extradata) {
            throw std::bad_alloc();
        }
        std::memcpy(video->extradata, headers.data(), headers.size());
        video->extradata_size = static_cast<int>(headers.size());
        videoStream_->time_base = frameTime_;
        videoStream_->avg_frame_rate = frameRate_;
        videoStream_->r_frame_rate = frameRate_;

        if (audio_) {
            // Must happen before avformat_write_header(), after which the set of streams is fixed.
            audioStream_ = audio_->addStream(output_.get());
        }
        av::check(avio_open(&output_->pb, destination_.c_str(), AVIO_FLAG_WRITE), "creating " + destination_);
        AVDictionary* options = nullptr;
        // The index goes to the front, so the video plays while it is still being copied.
        av_dict_set(&options, "movflags", "+faststart", 0);
        // The result is kept until the dictionary is freed, because av::check() throws.
        const int written = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        av::check(written, "writing the header of " + destination_);
    }

    // Used for encoder_ and for the KeyFrameQueue alike, so the key frames of both are made with
    // the same settings and fit the one set of headers in the file. A thread count of zero or less
    // becomes 1.
    KeyFrameSettings keyFrameSettings() const
    {
        const RenderTuning& tuning = composition_.tuning;
        return {layout_.frame.width(), layout_.frame.height(), tuning.keyFramePreset,
                tuning.encoderThreads > 0 ? tuning.encoderThreads : 1, tuning.firstQp, frameRate_.num, frameRate_.den};
    }

    void writeVideoAndAudio()
    {
        // A slide's own share of the bitrate, but at least ten seconds' worth: a slide shown briefly
        // still gets a readable key frame when the slides before it left bits over (checked below).
        const std::int64_t bytesPerFrame = std::max<std::int64_t>(
            1, av_rescale(1, std::int64_t{profile_.Video.Bitrate} * frameRate_.den, std::int64_t{8} * frameRate_.num));
        const std::int64_t framesIn10s = av_rescale(10, frameRate_.num, frameRate_.den);
        std::vector<KeyFrameQueue::Item> items;
        items.reserve(spans_.size());
        for (const FrameSpan& span : spans_) {
            // Item i belongs to spans_[i], not to clip i, as clips without a frame have no span.
            // take(i) below counts the same way.
            items.push_back({composition_.Clips[span.clip].file().path(),
                             bytesPerFrame * std::max(span.end - span.first, framesIn10s)});
        }
        // The lower bound covers an unknown core count of 0, the upper one keeps a large machine
        // at 8 workers. A positive workerThreads from the tuning is taken as it is.
        const int cores = std::clamp(usableCores(), 1, 8);
        const int threads = composition_.tuning.workerThreads > 0 ? composition_.tuning.workerThreads : cores;
        KeyFrameQueue slides(std::move(items), layout_, keyFrameSettings(), encoder_->parameterSets(), threads,
                             std::size_t(threads) * 2);

        const h264::SequenceParameters& sps = encoder_->sequenceParameters();
        // The first repeat frame stands for the size of the others in the budget; videoBytes_
        // later counts their real sizes.
        const std::int64_t repeatBytes = std::int64_t(encoder_->repeatFrame(1).size());
        int previousIdrPicId = -1; // of the previous access unit, when it was a key frame
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            checkStop();
            const FrameSpan& span = spans_[i];
            PreparedSlide slide = slides.take(i);
            // The key frame may spend what the video's average allows up to the end of this slide, less
            // what the repeated frames will take.
            const std::int64_t allowed = av_rescale(span.end, std::int64_t{profile_.Video.Bitrate} * frameRate_.den,
                                                    std::int64_t{8} * frameRate_.num);
            // What earlier slides left over carries forward. At 2,000,000 bit/s and 25 frames a
            // second, a first slide of 50 frames is allowed 500,000 bytes; with repeat frames of
            // 20 bytes, 49 of them leave 499,020 for the key frame.
            const std::int64_t budget = allowed - videoBytes_ - repeatBytes * (span.end - span.first - 1);
            std::vector<std::uint8_t> keyFrame = std::move(slide.keyFrame);
            // The queue encodes ahead and cannot know what the slides before this one will really
            // use, so the check against the budget waits until they are written.
            if (std::int64_t(keyFrame.size()) > budget) {
                keyFrame = encoder_->refitKeyFrame(*slide.picture, std::int64_t(keyFrame.size()), budget);
            }
            int idrPicId = h264::idrPicIdOf(keyFrame, sps);
            // H.264 demands different idr_pic_id values in two key frames that follow each other
            // directly, which happens after a slide of one frame. Flipping the lowest bit is
            // enough: three such slides, all encoded with 0, go out as 0, 1, 0.
            if (idrPicId == previousIdrPicId) {
                idrPicId ^= 1;
                keyFrame = h264::withIdrPicId(keyFrame, sps, std::uint32_t(idrPicId));
            }
            writeVideo(keyFrame, span.first, true);
            for (std::int64_t frame = span.first + 1; frame < span.end; ++frame) {
                if ((frame & 255) == 0) {
                    checkStop();
                }
                // The argument is the distance from the slide's key frame, so it starts at 1 again
                // for each slide.
                writeVideo(encoder_->repeatFrame(std::uint32_t(frame - span.first)), frame, false);
            }
            previousIdrPicId = span.end - span.first == 1 ? idrPicId : -1;
        }
        writeAudioUntil(std::nullopt);
        // Only valid after the flush above, when audioEndSeconds_ covers the whole recording.
        checkAudioComplete();
    }

    // A recording cut short (a download that broke off, a damaged copy) still opens and states its
    // full length; without this the video would fall silent part-way and nobody would be told.
    void checkAudioComplete() const
    {
        constexpr double kSlackSeconds = 1.0;
        const std::optional<double> declared = audio_ ? audio_->declaredSeconds() : std::nullopt;
        // A recording that declares 180 s passes when it ends at 179.0 s and fails at 178.9 s. One
        // that declares no length is not checked.
        if (declared && audioEndSeconds_ + kSlackSeconds < *declared) {
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, "%.1f s although the file says it lasts %.1f s", audioEndSeconds_,
                          *declared);
            throw MediaError("the sound of " + audio_->path() + " stops at " + numbers
                             + ": the recording is damaged or incomplete");
        }
    }

    // Frames must come in rising order, since the audio is written up to each one's time before
    // it.
    void writeVideo(const std::vector<std::uint8_t>& unit, std::int64_t frame, bool key)
    {
        writeAudioUntil(frame);
        av::check(av_new_packet(packet_.get(), static_cast<int>(unit.size())), "allocating a video packet");
        std::memcpy(packet_->data, unit.data(), unit.size());
        // Both timestamps are equal because no frame is reordered: a key frame or a repeat is
        // shown in the order it is written.
        packet_->pts = packet_->dts = frame;
        packet_->duration = 1;
        packet_->flags = key ? AV_PKT_FLAG_KEY : 0;
        packet_->stream_index = videoStream_->index;
        // The muxer picks its own time base for the track when it writes the header.
        av_packet_rescale_ts(packet_.get(), frameTime_, videoStream_->time_base);
        // Video alone counts here; the next slide's budget is worked out from this sum.
        videoBytes_ += static_cast<std::int64_t>(unit.size());
        // av_write_frame leaves the packet to us; the stream is interleaved here already.
        const int written = av_write_frame(output_.get(), packet_.get());
        av_packet_unref(packet_.get());
        av::check(written, "writing the video to " + destination_);
        if (key || (frame & 63) == 0) {
            report(100.0 * double(frame + 1) / double(totalFrames_));
        }
    }

    // Writes the audio up to the given video frame's time (all of it for nullopt), so the file stays
    // interleaved and the muxer buffers little.
    void writeAudioUntil(std::optional<std::int64_t> frame)
    {
        if (!audio_) {
            return;
        }
        for (;;) {
            // A packet read earlier but too late for its video frame still waits in audioPacket_;
            // reading another now would overwrite it.
            if (!audioPending_) {
                if (audioEnded_ || !audioAhead_->next(audioPacket_.get())) {
                    audioEnded_ = true;
                    return;
                }
                audioPending_ = true;
            }
            const std::int64_t at = audioPacket_->dts != AV_NOPTS_VALUE ? audioPacket_->dts : audioPacket_->pts;
            // A packet at exactly the frame's time goes before the frame. At 25 frames a second,
            // frame 50 is at 2.0 s: a packet at 2.0 s is written now, one at 2.02 s is kept. A
            // packet without a timestamp is written at once.
            if (frame && at != AV_NOPTS_VALUE && av_compare_ts(at, audio_->timeBase(), *frame, frameTime_) > 0) {
                return; // kept for after this video frame
            }
            if (at != AV_NOPTS_VALUE) {
                // Must precede the rescaling below, as it counts in the source's time base: with
                // 1/48000, a packet at 96000 lasting 1024 ends at about 2.02 s.
                audioEndSeconds_ = std::max(audioEndSeconds_, double(at + audioPacket_->duration) * av_q2d(audio_->timeBase()));
            }
            audioPacket_->stream_index = audioStream_->index;
            // The byte position belongs to the source file and means nothing in the output; -1
            // marks it unknown.
            audioPacket_->pos = -1;
            av_packet_rescale_ts(audioPacket_.get(), audio_->timeBase(), audioStream_->time_base);
            audioPending_ = false;
            const int written = av_write_frame(output_.get(), audioPacket_.get());
            av_packet_unref(audioPacket_.get());
            av::check(written, "writing the audio to " + destination_);
        }
    }

    void checkStop()
    {
        if (stop_.stop_requested()) {
            throw OperationCanceledError("rendering " + destination_ + " was stopped");
        }
    }

    void report(double percent)
    {
        // Drops steps of less than half a percent: after 10.0, 10.4 is not passed on but 10.5 is.
        if (progress_ && percent >= lastReported_ + 0.5) {
            lastReported_ = percent;
            progress_(std::min(percent, 100.0));
        }
    }

    const MediaComposition& composition_;
    const std::string destination_;
    const MediaEncodingProfile& profile_;
    const MediaComposition::Progress& progress_;
    std::stop_token stop_;
    const AVRational frameRate_;
    // The inverse of frameRate_, for example 1001/30000 s for 30000/1001. It is initialised from
    // frameRate_ and so has to be declared after it.
    const AVRational frameTime_;
    const PictureLayout layout_;
    std::vector<FrameSpan> spans_;
    std::int64_t totalFrames_ = 0;
    std::int64_t videoBytes_ = 0;
    // Below zero by more than the step in report(), so that the opening 0 % gets through.
    double lastReported_ = -1.0;
    std::optional<AudioSource> audio_;
    // Declared after audio_, so the reader stops before its source goes.
    std::optional<AudioReadAhead> audioAhead_;
    bool audioEnded_ = false;
    // Where the audio written so far ends, in seconds of the recording.
    double audioEndSeconds_ = 0.0;
    // True while audioPacket_ holds a packet that was read but not yet written.
    bool audioPending_ = false;
    std::optional<KeyFrameEncoder> encoder_;
    Output output_;
    // Both streams belong to output_.
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    av::Packet packet_;
    av::Packet audioPacket_ = av::allocPacket();
};

} // namespace

// Only an unusable profile is told through the return value, and it is checked first. An empty
// composition, a stop or a media error comes as an exception, and None means the file was finished
// and closed.
TranscodeFailureReason renderStillVideo(const MediaComposition& composition, const std::filesystem::path& destination,
                                        const MediaEncodingProfile& profile, const MediaComposition::Progress& progress,
                                        std::stop_token stop)
{
    if (!profileIsRenderable(profile)) {
        return TranscodeFailureReason::InvalidProfile;
    }
    if (composition.Clips.empty()) {
        throw InvalidOperationError(std::string("the composition has no clips"));
    }
    Renderer(composition, destination, profile, progress, std::move(stop)).run();
    return TranscodeFailureReason::None;
}

} // namespace tessaly
