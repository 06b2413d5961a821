#include "render/StillVideoRenderer.h"

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "platform/av/LibAv.h"
#include "platform/av/MediaFile.h"
#include "platform/core/Error.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/UsableCores.h"
#include "platform/core/WideInt.h"
#include "render/KeyFrameEncoder.h"
#include "render/KeyFrameQueue.h"
#include "render/audio/CopyableAudio.h"
#include "render/h264/H264Syntax.h"
#include "render/mp4/Mp4Writer.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

namespace {

// Which output frames one clip covers: [first, end).
struct FrameSpan {
    std::size_t clip = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
};

// Clip boundaries rounded to the nearest frame, from the running sum of the durations, so rounding
// never adds up: every slide starts within half a frame of its own time.
std::vector<FrameSpan> frameSpans(const std::vector<RenderClip>& clips, const FrameRatio& rate)
{
    std::vector<FrameSpan> spans;
    TimeSpan at{0};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::int64_t first = frameAt(at, rate);
        at += clips[i].duration();
        const std::int64_t end = frameAt(at, rate);
        if (end > first) {
            spans.push_back({i, first, end});
        }
    }
    return spans;
}

bool profileIsRenderable(const OutputSettings& profile)
{
    const VideoSettings& v = profile.Video;
    return v.Width > 0 && v.Height > 0 && v.Width <= kMaxPictureSide && v.Height <= kMaxPictureSide && v.Bitrate > 0 &&
           v.FrameRate.Numerator > 0 && v.FrameRate.Denominator > 0 &&
           v.FrameRate.Numerator / v.FrameRate.Denominator <= 240;
}

class Renderer {
public:
    Renderer(const RenderJob& composition, const std::filesystem::path& destination, const OutputSettings& profile,
             const RenderJob::Progress& progress, std::stop_token stop)
        : composition_(composition), destination_(destination), profile_(profile), progress_(progress),
          stop_(std::move(stop)), frameRate_{int(profile.Video.FrameRate.Numerator),
                                             int(profile.Video.FrameRate.Denominator)},
          layout_(PictureLayout::forFirstPicture(QSize(int(profile.Video.Width), int(profile.Video.Height))))
    {
    }

    void run()
    {
        spans_ = frameSpans(composition_.Clips, profile_.Video.FrameRate);
        if (spans_.empty()) {
            throw InvalidOperationError(std::string("the composition has no clip that lasts a frame"));
        }
        totalFrames_ = spans_.back().end;
        report(0.0);
        // The sound first: libavformat's index of a long recording (26 MB for three hours) is gone
        // before the workers come. What it and the probes before it freed stays with the allocator,
        // spread over the threads' arenas, unless handed back: some 35 MB after such a recording.
        // Meanwhile another core opens the first encoder (3-4 ms at 720p, a small part of one worker's
        // memory); should the sound fail, its failure is the one reported.
        std::future<void> parameters = std::async(std::launch::async, [this] { readStreamParameters(); });
        openAudio();
        forgetFileForReopening(); // should the sound not have taken it
        releaseFreedMemory();
        parameters.get();
        // About a second per chunk: players read the two tracks close together, and the index stays small.
        framesPerChunk_ = std::max(1, frameRate_.num / frameRate_.den);
        const std::uint64_t chunks = std::uint64_t(totalFrames_ / framesPerChunk_) + 2;
        std::vector<Mp4Writer::Chapter> chapters;
        for (const VideoChapter& chapter : composition_.Chapters) {
            chapters.push_back(
                {std::uint64_t(frameAt(chapter.Start, profile_.Video.FrameRate)), chapter.Title.toStdString()});
        }
        std::optional<Mp4Writer::Audio> audio;
        if (audio_) {
            audio.emplace(Mp4Writer::Audio{*audio_, audio_->track()});
        }
        writer_.emplace(destination_,
                        Mp4Writer::Video{layout_.frame.width(), layout_.frame.height(),
                                         profile_.Video.FrameRate.Numerator, profile_.Video.FrameRate.Denominator,
                                         parameterSets_, std::uint64_t(totalFrames_), spans_.size(), chapters},
                        std::move(audio), chunks);
        {
            KeyFrameQueue slides = startSlides();
            writeVideoAndAudio(slides);
        }
        // The workers are gone: what they freed goes back before the index is built.
        releaseFreedMemory();
        writer_->finish();
        report(100.0);
    }

private:
    // What every key frame encoder writes, from the one that goes on to the first worker.
    void readStreamParameters()
    {
        firstEncoder_ = std::make_unique<KeyFrameEncoder>(keyFrameSettings());
        sps_ = firstEncoder_->sequenceParameters();
        parameterSets_ = firstEncoder_->parameterSets();
        for (std::uint32_t n = 0; n < (1u << sps_.log2MaxFrameNum); ++n) {
            repeatSamples_.push_back(h264::toLengthPrefixed(firstEncoder_->repeatFrame(n)));
        }
    }

    void openAudio()
    {
        if (composition_.SoundTracks.empty()) {
            return;
        }
        const RecordingSound& track = composition_.SoundTracks.front().source();
        std::filesystem::path scratch = destination_;
        scratch += ".sound.m4a";
        audio_.emplace(
            track.file().path(), track.streamIndex(), profile_.Audio.Bitrate, std::move(scratch),
            [this](double fraction) { report(kConversionShare * fraction); }, stop_);
        // A conversion took most of the time; the video goes in the rest of the bar.
        progressBase_ = audio_->converted() ? kConversionShare : 0.0;
    }

    KeyFrameSettings keyFrameSettings() const
    {
        const RenderTuning& tuning = composition_.tuning;
        return {layout_.frame.width(), layout_.frame.height(),
                tuning.keyFramePreset, tuning.encoderThreads > 0 ? tuning.encoderThreads : 1,
                tuning.firstQp,        frameRate_.num,
                frameRate_.den};
    }

    // A slide's own share of the bitrate, but at least ten seconds' worth: a slide shown briefly still
    // gets a readable key frame when the slides before it left bits over (checked when it is written).
    KeyFrameQueue startSlides()
    {
        const std::int64_t framesIn10s = av_rescale(10, frameRate_.num, frameRate_.den);
        std::vector<KeyFrameQueue::Item> items;
        items.reserve(spans_.size());
        for (const FrameSpan& span : spans_) {
            items.push_back(
                {composition_.Clips[span.clip].file().path(), bytesUpTo(std::max(span.end - span.first, framesIn10s))});
        }
        const KeyFrameQueue::Limits limits = workerLimits(items.front().file);
        return KeyFrameQueue(std::move(items), layout_, keyFrameSettings(), parameterSets_, limits,
                             std::move(firstEncoder_));
    }

    // How many encoders, workers and pictures decoded at once, and how the pictures' rows are inflated:
    // the plan under the memory ceiling, measured now (the libraries' pages, the writer, the sound, the
    // first encoder), that makes slides fastest. A worker holds an encoder only while it encodes and a
    // picture's rows only while it decodes, so there may be more workers than either, and the rows'
    // memory, reused from picture to picture, is counted once for each decode allowed at once, not once
    // a worker. Rows inflated in bands take little memory but more time, so they are planned only where
    // memory, not the cores, bounds the decodes (1080p slides of 16 bits, or more workers than whole rows
    // leave room for on a machine of many cores); of two plans as fast, the one with whole rows is taken.
    KeyFrameQueue::Limits workerLimits(const std::filesystem::path& firstSlide) const
    {
        const RenderTuning& tuning = composition_.tuning;
        const int cores = tuning.workerThreads > 0 ? tuning.workerThreads : usableCores();
        const std::int64_t pixels = std::int64_t{layout_.frame.width()} * layout_.frame.height();
        const std::int64_t encoderBytes = pixels * kEncoderBytesPerPixel + kEncoderBytes;
        const std::int64_t workerBytes = pixels * 3 / 2 + kWorkerBytes; // the picture it holds, and its slack
        const std::int64_t available = kMemoryCeiling - residentBytes().value_or(kUsualResidentBytes);
        // The first slide's rows stand for the others': a lecture's slides come from one program.
        const std::int64_t wholeBytes =
            std::max(KeyFrameQueue::decodingBytes(firstSlide, layout_, RowInflation::Whole), pixels * 4);
        // A decode takes about an eighth of an encode's time for each byte of rows a pixel has (inflating
        // them, then converting), but never less than three eighths: the conversion's own share.
        const double wholeCost = double(std::max<std::int64_t>(wholeBytes / pixels, 3)) / 8.0;
        struct Inflation {
            RowInflation way;
            std::int64_t bytes;
            double cost;
        };
        std::vector<Inflation> inflations{{RowInflation::Whole, wholeBytes, wholeCost}};
        const std::int64_t bandBytes = KeyFrameQueue::decodingBytes(firstSlide, layout_, RowInflation::InBands);
        if (bandBytes < wholeBytes) {
            inflations.push_back({RowInflation::InBands, bandBytes, wholeCost + kInBandsCost});
        }
        KeyFrameQueue::Limits best;
        best.decodeBytes = wholeBytes;
        best.decodes = 1;
        double bestRate = 0.0;
        for (const Inflation& inflation : inflations) {
            // From the most encoders down, so that of two plans as fast the one with more encoders is
            // taken: they are what a busy machine's workers wait for.
            for (int encoders = std::min(cores, kMostEncoders); encoders >= 1; --encoders) {
                for (int workers = encoders; workers <= std::min(cores, 2 * encoders + 1); ++workers) {
                    const std::int64_t left = available - encoders * encoderBytes - workers * workerBytes;
                    const int decodes = int(std::clamp<std::int64_t>(left / inflation.bytes, 0, workers));
                    // Slides a unit of time: each encoder, each decode and each worker (which does both,
                    // one after the other) bounds it.
                    const double rate =
                        std::min({double(encoders), decodes / inflation.cost, workers / (1.0 + inflation.cost)});
                    if (decodes >= 1 && rate > bestRate + 1e-9) {
                        bestRate = rate;
                        best.encoders = encoders;
                        best.workers = workers;
                        best.decodeBytes = decodes * inflation.bytes;
                        best.decodes = decodes;
                        best.inflation = inflation.way;
                    }
                }
            }
        }
        best.window = std::size_t(best.workers) * 2;
        return best;
    }

    // What the target bitrate allows for `frames` frames.
    std::int64_t bytesUpTo(std::int64_t frames) const
    {
        return av_rescale(frames, std::int64_t{profile_.Video.Bitrate} * frameRate_.den,
                          std::int64_t{8} * frameRate_.num);
    }

    void writeVideoAndAudio(KeyFrameQueue& slides)
    {
        const h264::SequenceParameters& sps = sps_;
        const std::int64_t repeatBytes = std::int64_t(repeatSamples_[1].size());
        int previousIdrPicId = -1; // of the previous access unit, when it was a key frame
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            checkStop();
            const FrameSpan& span = spans_[i];
            PreparedSlide slide = slides.take(i);
            // The key frame may spend what the video's average allows up to the end of this slide, less
            // what the repeated frames will take.
            const std::int64_t budget = bytesUpTo(span.end) - videoBytes_ - repeatBytes * (span.end - span.first - 1);
            std::vector<std::uint8_t> keyFrame = std::move(slide.keyFrame);
            if (std::int64_t(keyFrame.size()) > budget) {
                keyFrame = slides.refit(i, slide.tried, budget);
            }
            int idrPicId = h264::idrPicIdOf(keyFrame, sps);
            if (idrPicId == previousIdrPicId) {
                idrPicId ^= 1;
                keyFrame = h264::withIdrPicId(keyFrame, sps, std::uint32_t(idrPicId));
            }
            writeVideo(h264::toLengthPrefixed(keyFrame), span.first, true);
            for (std::int64_t frame = span.first + 1; frame < span.end; ++frame) {
                if ((frame & 255) == 0) {
                    checkStop();
                }
                writeVideo(repeatSamples_[std::size_t(frame - span.first) & (repeatSamples_.size() - 1)], frame, false);
            }
            previousIdrPicId = span.end - span.first == 1 ? idrPicId : -1;
        }
        writeAudioUntil(std::nullopt);
    }

    void writeVideo(std::span<const std::uint8_t> sample, std::int64_t frame, bool key)
    {
        writer_->addVideoFrame(sample, key);
        videoBytes_ += static_cast<std::int64_t>(sample.size());
        if ((frame + 1) % framesPerChunk_ == 0) {
            writeAudioUntil(frame + 1);
        }
        if (key || (frame & 63) == 0) {
            report(progressBase_ + (100.0 - progressBase_) * double(frame + 1) / double(totalFrames_));
        }
    }

    // Copies the recording's samples that start before the given video frame's time (all that are
    // left for nullopt).
    void writeAudioUntil(std::optional<std::int64_t> frame)
    {
        if (!audio_) {
            return;
        }
        const AacTrack& info = audio_->track();
        for (;;) {
            if (!audioPending_) {
                if (audioEnded_ || !audio_->next(audioSample_)) {
                    audioEnded_ = true;
                    return;
                }
                audioPending_ = true;
            }
            if (frame) {
                // start / timescale >= frame * den / num, without rounding; the sound plays from its lead
                const Int128 start = Int128(info.lead + audioTime_ - info.priming) * frameRate_.num;
                const Int128 limit = Int128(*frame) * frameRate_.den * info.timescale;
                if (start >= limit) {
                    return; // kept for after this video frame
                }
            }
            writer_->addAudioSample(audioSample_);
            audioTime_ += audioSample_.duration;
            audioPending_ = false;
        }
    }

    void checkStop()
    {
        if (stop_.stop_requested()) {
            throw OperationCanceledError("rendering " + destination_.string() + " was stopped");
        }
    }

    void report(double percent)
    {
        if (progress_ && percent >= lastReported_ + 0.5) {
            lastReported_ = percent;
            progress_(std::min(percent, 100.0));
        }
    }

    // The part of the progress bar that converting a recording that is not AAC takes.
    static constexpr double kConversionShare = 90.0;
    // What a render may take at its peak, resident (the libraries' pages among it), less what the
    // allocator holds beyond what is in use. With pictures and rows reused from pools, the peaks of
    // every plan this allows stayed within 94 MiB in our runs, each within 1 MiB of its mean (with a
    // ceiling a mebibyte higher, one reached 97.5).
    static constexpr std::int64_t kMemoryCeiling = std::int64_t{95} << 20;
    // Where the kernel does not say how much is resident: the libraries and the writer at 720p.
    static constexpr std::int64_t kUsualResidentBytes = std::int64_t{56} << 20;
    // An x264 encoder once it has encoded twice, measured at 720p and 1080p with superfast: two input and
    // two reconstructed pictures with their margins (the previous one of each is kept for a reference
    // that key frames never use, at any setting), and the cost tables of every quantiser.
    static constexpr std::int64_t kEncoderBytesPerPixel = 8;
    static constexpr std::int64_t kEncoderBytes = std::int64_t{1} << 20;
    // What each worker's thread costs beyond the picture it holds, measured: its stack, its allocator's
    // arena keeping what it freed, the file's bytes while it is read.
    static constexpr std::int64_t kWorkerBytes = std::int64_t{3} << 19;
    // What inflating a picture's rows in bands adds to its decode, in the units above: about what one
    // more byte of rows a pixel would. ISA-L's inflate takes some 0.8 ns a pixel more than libdeflate's,
    // at either depth, 720p or 1080p (bench/compose/slide_format_bench).
    static constexpr double kInBandsCost = 1.0 / 8.0;
    // However much memory there is: beyond that, the muxer's thread and the start are what is left.
    static constexpr int kMostEncoders = 8;

    const RenderJob& composition_;
    const std::filesystem::path destination_;
    const OutputSettings& profile_;
    const RenderJob::Progress& progress_;
    std::stop_token stop_;
    const AVRational frameRate_;
    const PictureLayout layout_;
    std::vector<FrameSpan> spans_;
    std::int64_t totalFrames_ = 0;
    int framesPerChunk_ = 1;
    std::int64_t videoBytes_ = 0;
    double lastReported_ = -1.0;
    double progressBase_ = 0.0;
    h264::SequenceParameters sps_;
    std::vector<std::uint8_t> parameterSets_;
    std::unique_ptr<KeyFrameEncoder> firstEncoder_; // until the first worker takes it
    std::vector<std::vector<std::uint8_t>> repeatSamples_; // by frame_num
    std::optional<CopyableAudio> audio_;
    AudioSample audioSample_;
    bool audioPending_ = false;
    bool audioEnded_ = false;
    std::int64_t audioTime_ = 0; // decoding time of the next sample, in the track's timescale
    std::optional<Mp4Writer> writer_;
};

} // namespace

RenderFailure renderStillVideo(const RenderJob& composition, const std::filesystem::path& destination,
                               const OutputSettings& profile, const RenderJob::Progress& progress, std::stop_token stop)
{
    // Whatever the render ends in, it leaves no recording open for reopening.
    struct Forgetting {
        ~Forgetting() { forgetFileForReopening(); }
    } forgetting;
    if (!profileIsRenderable(profile)) {
        return RenderFailure::InvalidProfile;
    }
    if (composition.Clips.empty()) {
        throw InvalidOperationError(std::string("the composition has no clips"));
    }
    tuneProcessMemory();
    Renderer(composition, destination, profile, progress, std::move(stop)).run();
    return RenderFailure::None;
}

} // namespace tessaly
