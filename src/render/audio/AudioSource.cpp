/*
 * Hands out a recording's sound as a gapless run of AAC packets, pulled one at a time through
 * next(). The constructor settles the path: either copied_ is set and source packets pass through
 * with silent frames filling holes, or encoder_ is set and the sound is decoded, resampled, queued
 * in pending_, cut into encoder frames by the FIFO and encoded. Later methods tell the paths apart
 * by which of the two is set. On the encoding path demand runs backwards: pumpEncoder() asks the
 * encoder first, then the FIFO and pending_, and reads the source only when those run short. The
 * figures from placement() are final once next() has returned false.
 */
#include "render/audio/AudioSource.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

#include "platform/core/Error.h"
#include "render/audio/SilentAac.h"

namespace tessaly {

namespace {

// A source rate listed here is kept for encoding; with any other the constructor encodes at 48000
// and the resampler converts.
constexpr std::array kAacSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

// The AAC bitrate to encode a source of `sourceBitrate` at: the source's own, brought into what AAC-LC
// can carry for the channels and sample rate (a WAV's 1411 kbit/s is no AAC bitrate).
std::int64_t aacBitrateFor(std::int64_t sourceBitrate, int channels, int sampleRate)
{
    // An AAC frame of 1024 samples carries at most 6144 bits per channel; below 16 kbit/s per channel
    // speech turns to noise.
    const std::int64_t highest = std::int64_t{6144} * sampleRate / 1024 * channels;
    // std::clamp is undefined when its lower bound exceeds the upper, which the min rules out. It
    // takes effect only below 2667 Hz: at 7350 Hz the ceiling is already 44100 per channel.
    const std::int64_t lowest = std::min<std::int64_t>(std::int64_t{16000} * channels, highest);
    if (sourceBitrate <= 0) {
        // An unknown bitrate counts as 64 kbit/s per channel and is still clamped: stereo at 8000
        // Hz asks for 128000 and gets 96000.
        sourceBitrate = std::int64_t{64000} * channels;
    }
    // For 1411200 bit/s stereo at 48000 Hz the ceiling is 6144 * 48000 / 1024 * 2 = 576000, so
    // 576000 is returned.
    return std::clamp(sourceBitrate, lowest, highest);
}

} // namespace

void AudioSource::FifoFreer::operator()(AVAudioFifo* fifo) const
{
    av_audio_fifo_free(fifo);
}

AudioSource::AudioSource(const std::string& path, int streamIndex, std::int64_t bitrate, Mode mode)
    : path_(path), input_(av::openInput(path)), decoded_(av::allocFrame()), sourcePacket_(av::allocPacket()),
      held_(av::allocPacket())
{
    if (streamIndex < 0 || streamIndex >= int(input_->nb_streams)) {
        throw InvalidArgumentError(path + " has no stream " + std::to_string(streamIndex));
    }
    stream_ = input_->streams[streamIndex];
    // Lets the demuxer skip the other streams' packets. readSourcePacket() still filters by index,
    // since discarding is only a request to the demuxer.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        input_->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVCodecParameters* source = stream_->codecpar;
    const bool jumps = timestampsMayJump(input_.get());
    // The sample rate becomes the denominator of the copy's time base, so AAC that declares none
    // is decoded instead.
    if (source->codec_id == AV_CODEC_ID_AAC && mode == Mode::CopyAac && source->sample_rate > 0) {
        frameSamples_ = source->frame_size > 0 ? source->frame_size : 1024;
        copied_.emplace(AVRational{1, source->sample_rate}, source->sample_rate, frameSamples_, jumps);
        // encoder_ stays null from here on, which is how the other methods recognise copying.
        return;
    }

    const AVCodec* decoder = avcodec_find_decoder(source->codec_id);
    if (!decoder) {
        throw MediaError("no decoder for the audio of " + path + " (" + avcodec_get_name(source->codec_id) + ")");
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) {
        throw std::bad_alloc();
    }
    av::check(avcodec_parameters_to_context(decoder_.get(), source), "reading the audio parameters of " + path);
    // Set before opening: the decoder needs the unit of the packet timestamps to correct them when
    // it drops samples.
    decoder_->pkt_timebase = stream_->time_base;
    av::check(avcodec_open2(decoder_.get(), decoder, nullptr), "opening the audio decoder for " + path);

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
        throw MediaError(std::string("this FFmpeg has no AAC encoder"));
    }
    encoder_.reset(avcodec_alloc_context3(aac));
    if (!encoder_) {
        throw std::bad_alloc();
    }
    // Mono stays mono; every other channel count is mixed to stereo by the resampler.
    const int channels = decoder_->ch_layout.nb_channels == 1 ? 1 : 2;
    av_channel_layout_default(&encoder_->ch_layout, channels);
    const int rate = decoder_->sample_rate;
    encoder_->sample_rate =
        std::find(kAacSampleRates.begin(), kAacSampleRates.end(), rate) != kAacSampleRates.end() ? rate : 48000;
    // writeFifo() steps through each plane by sizeof(float), so another sample format here would
    // break its pointer arithmetic.
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->profile = FF_PROFILE_AAC_LOW;
    encoder_->bit_rate = aacBitrateFor(bitrate, channels, encoder_->sample_rate);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // Puts the AAC configuration into the encoder's extradata when it opens, from where
    // addStream() hands it to the muxer. It has no effect if set after avcodec_open2.
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::check(avcodec_open2(encoder_.get(), aac, nullptr), "opening the AAC encoder for the audio of " + path);

    decodedTimeline_.emplace(encoder_->time_base, 1, jumps);
    const AVRational base = stream_->time_base;
    // Timestamps can be read as sample counts only if one tick is one sample at the declared rate;
    // convertDecoded() then scales them by each frame's own rate.
    linkSamples_ =
        OggLinks(input_.get(), stream_).countLinkSamples() && base.num == 1 && base.den == source->sample_rate;
    // frame_size is known only after the encoder is open. Four frames is just the starting size,
    // as av_audio_fifo_write grows the FIFO when needed.
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, channels, encoder_->frame_size * 4));
    if (!fifo_) {
        throw std::bad_alloc();
    }
}

AudioSource::~AudioSource()
{
    // A channel layout is a plain C struct that may own an allocated channel map, so no destructor
    // frees it.
    av_channel_layout_uninit(&resamplerLayout_);
}

AVStream* AudioSource::addStream(AVFormatContext* output)
{
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out) {
        throw std::bad_alloc();
    }
    if (encoder_) {
        av::check(avcodec_parameters_from_context(out->codecpar, encoder_.get()), "describing the AAC audio");
        out->codecpar->initial_padding = 0; // the placement carries it
        out->time_base = encoder_->time_base;
    } else {
        av::check(avcodec_parameters_copy(out->codecpar, stream_->codecpar), "copying the audio of " + path_);
        // The tag belongs to the source container; zero lets the muxer choose one that its own
        // format accepts.
        out->codecpar->codec_tag = 0;
        // Only a hint: writing the header may change the stream's time base, so packets have to be
        // rescaled from timeBase() to whatever the muxer settled on.
        out->time_base = copied_->timeBase();
    }
    return out;
}

AVRational AudioSource::timeBase() const
{
    return encoder_ ? encoder_->time_base : copied_->timeBase();
}

// When encoding, samplesEncoded_ counts what was fed in, silence for holes included, but neither
// the priming nor the padding of the last frame. With an initial_padding of 1024, the first shown
// sample sits at packet time 1024.
AudioSource::Placement AudioSource::placement() const
{
    if (copied_) {
        return {copied_->first(), copied_->priming(), copied_->shown()};
    }
    // The decoder gives the shown samples only: the encoder's priming comes before them.
    return {decodedTimeline_->origin(), encoder_->initial_padding, samplesEncoded_};
}

std::optional<double> AudioSource::declaredSeconds() const
{
    if (stream_->duration == AV_NOPTS_VALUE || stream_->duration <= 0) {
        return std::nullopt;
    }
    return double(stream_->duration) * av_q2d(stream_->time_base);
}

bool AudioSource::readSourcePacket(AVPacket* packet)
{
    for (;;) {
        const int ret = av_read_frame(input_.get(), packet);
        if (ret == AVERROR_EOF) {
            return false;
        }
        av::check(ret, "reading the audio of " + path_);
        if (packet->stream_index == stream_->index) {
            return true;
        }
        // A rejected packet must be released before the next read overwrites it, or its buffer
        // leaks.
        av_packet_unref(packet);
    }
}

bool AudioSource::next(AVPacket* packet)
{
    if (encoder_) {
        if (!pumpEncoder(packet)) {
            return false;
        }
    } else if (!nextCopied(packet)) {
        return false;
    }
    // Source timestamps are replaced only now, after nextCopied() has used them to find holes and
    // overlaps. Packets lasting 1024 samples come out at 0, 1024, 2048 and so on; AAC has no
    // reordering, so pts and dts agree.
    packet->pts = packet->dts = samplesOut_;
    samplesOut_ += packet->duration;
    return true;
}

// Serves in a fixed order: silent frames still due, then the packet held back behind them, then a
// fresh one from the source. Changing the order would put sound ahead of the hole that precedes
// it.
bool AudioSource::nextCopied(AVPacket* packet)
{
    av_packet_unref(packet);
    if (silentFramesDue_ > 0) {
        --silentFramesDue_;
        // Both optionals are filled here, because silentFramesDue_ is set only after the check
        // that a silent frame could be made.
        const std::vector<std::uint8_t>& silence = **silentFrame_;
        av::check(av_new_packet(packet, int(silence.size())), "preparing silence for the sound of " + path_);
        std::copy(silence.begin(), silence.end(), packet->data);
        packet->duration = frameSamples_;
        packet->time_base = copied_->timeBase();
        return true;
    }
    // Moving the packet out leaves held_ blank, so its null data marks that nothing is waiting.
    if (held_->data) {
        av_packet_move_ref(packet, held_.get());
        return true;
    }
    const AVRational samples = copied_->timeBase();
    for (;;) {
        // Past the first shown sample, a packet the file marks as not shown is cut out (an edit that
        // leaves out part of the sound); before it, it primes the decoder.
        do {
            av_packet_unref(packet);
            if (!readSourcePacket(packet)) {
                return false;
            }
        } while ((packet->flags & AV_PKT_FLAG_DISCARD) && copied_->started());
        // Each lasts its frame, never what rounded timestamps make of it (a millisecond clock makes
        // 1024 samples at 48 kHz last 1008); its timestamp says where it belongs.
        const std::int64_t ticks = packetTicks(stream_, *packet, samples);
        // The fallback covers a packet whose length cannot be told from packetTicks().
        packet->duration = ticks > 0 ? ticks : frameSamples_;
        for (std::int64_t* time : {&packet->pts, &packet->dts}) {
            // A missing timestamp is a sentinel value and must not be scaled as if it were a time.
            if (*time != AV_NOPTS_VALUE) {
                *time = av_rescale_q(*time, stream_->time_base, samples);
            }
        }
        packet->time_base = samples;
        const SoundTimeline::Placed placed = copied_->add(*packet, packet->duration);
        if (placed.silence == 0 && placed.trim == 0) {
            return true;
        }
        // Whole frames moved are half a frame from their place at most: too far where frames are
        // long (AAC at 32 kHz and below).
        constexpr std::int64_t kLongestMovableFrameMs = 30;
        // 1024 samples at 48000 Hz pass (1024000 against 1440000), while at 32000 Hz they do not
        // (1024000 against 960000). Earlier packets may already have been handed out when this
        // throws.
        if (frameSamples_ * 1000 > kLongestMovableFrameMs * samples.den) {
            throw CopyCannotKeepTime();
        }
        if (placed.trim > 0) {
            continue; // overlaps what is placed: left out
        }
        if (!silentFrame_) {
            try {
                // Made once, from the first packet that follows a hole, and reused for later ones.
                // An empty inner optional means that no silent frame exists for this AAC.
                silentFrame_ = silentAacFrame(*stream_->codecpar, {packet->data, std::size_t(packet->size)});
            } catch (const MediaError& error) {
                throw MediaError("filling a hole in the sound of " + path_ + ": " + error.what());
            }
        }
        if (!*silentFrame_) {
            throw CopyCannotKeepTime();
        }
        av_packet_move_ref(held_.get(), packet);
        // A hole of 5120 samples with 1024-sample frames gives 5 silent frames. The recursion is
        // one level deep, since either the silence branch or the held packet returns at once.
        silentFramesDue_ = placed.silence / frameSamples_;
        return nextCopied(packet);
    }
}

av::Frame AudioSource::audioFrame(int samples) const
{
    av::Frame frame = av::allocFrame();
    frame->nb_samples = samples;
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    av::check(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), "preparing audio");
    av::check(av_frame_get_buffer(frame.get(), 0), "allocating audio");
    return frame;
}

void AudioSource::queue(av::Frame samples, int count, std::int64_t skip)
{
    // An overlap that covers the whole block drops it. Otherwise skip is below count and fits an
    // int: 1024 samples with a skip of 300 leave 724 for the FIFO.
    if (skip < count) {
        pending_.push_back({0, std::move(samples), count, int(skip)});
    }
}

// Moves queue entries in order until the FIFO holds one encoder frame or the queue is empty.
// Sample blocks go in whole and may overshoot; silence is written piecemeal, its entry staying at
// the front until used up.
void AudioSource::refillFifo()
{
    const int frameSize = encoder_->frame_size;
    while (av_audio_fifo_size(fifo_.get()) < frameSize && !pending_.empty()) {
        Pending& next = pending_.front();
        if (next.silence > 0) {
            // A frame at a time: a long hole is never held as samples.
            const int samples = int(std::min<std::int64_t>(next.silence, frameSize));
            av::Frame silence = audioFrame(samples);
            av::check(av_samples_set_silence(silence->extended_data, 0, samples, silence->ch_layout.nb_channels,
                                             AVSampleFormat(silence->format)),
                      "preparing silence for the sound of " + path_);
            writeFifo(*silence, 0, samples);
            next.silence -= samples;
        } else {
            writeFifo(*next.samples, next.skip, next.count);
            // Marks the block as spent for the check below; entries of silence have a count of 0
            // from the start.
            next.count = 0;
        }
        if (next.silence <= 0 && next.count <= 0) {
            pending_.pop_front();
        }
    }
}

void AudioSource::writeFifo(const AVFrame& samples, int from, int to)
{
    std::vector<void*> planes(std::size_t(samples.ch_layout.nb_channels));
    for (std::size_t i = 0; i < planes.size(); ++i) {
        // Planar audio has one pointer per channel, and all must advance equally to keep the
        // channels aligned.
        planes[i] = samples.extended_data[i] + std::size_t(from) * sizeof(float); // planar floats
    }
    if (av_audio_fifo_write(fifo_.get(), planes.data(), to - from) != to - from) {
        throw MediaError("buffering the audio of " + path_ + " failed");
    }
}

// Feeds one source packet and takes out every frame it yields. At the end of the source a null
// packet makes the decoder release what it holds, then the resampler's tail follows. It must not
// be called again after that, which pumpEncoder() ensures by testing sourceEnded_.
void AudioSource::decodeMore()
{
    const bool more = readSourcePacket(sourcePacket_.get());
    av::check(avcodec_send_packet(decoder_.get(), more ? sourcePacket_.get() : nullptr),
              "decoding the audio of " + path_);
    av_packet_unref(sourcePacket_.get());
    // Emptying the decoder here means the next avcodec_send_packet is not refused for want of
    // room.
    for (;;) {
        const int ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            break;
        }
        av::check(ret, "decoding the audio of " + path_);
        convertDecoded();
        av_frame_unref(decoded_.get());
    }
    if (!more) {
        drainResampler();
        sourceEnded_ = true;
    }
}

void AudioSource::convertDecoded()
{
    const AVFrame& frame = *decoded_;
    // The frame's rate is a divisor in the rescaling below, so it must be positive.
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0) {
        return;
    }
    // A chained file's next link may have another rate or layout: what the resampler holds of the
    // last one goes first.
    if (!resampler_ || frame.sample_rate != resamplerRate_ || frame.format != resamplerFormat_ ||
        av_channel_layout_compare(&frame.ch_layout, &resamplerLayout_) != 0) {
        if (resampler_) {
            drainResampler();
        }
        AVChannelLayout inLayout{};
        // An unspecified order gives only a channel count; the default layout for that count tells
        // the resampler how to mix.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels);
        } else {
            av::check(av_channel_layout_copy(&inLayout, &frame.ch_layout), "reading the channel layout of " + path_);
        }
        SwrContext* resampler = nullptr;
        const int made =
            swr_alloc_set_opts2(&resampler, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                &inLayout, AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
        // Released before the checks, which may throw; the resampler has its own copy.
        av_channel_layout_uninit(&inLayout);
        resampler_.reset(resampler);
        av::check(made, "setting up the audio conversion for " + path_);
        av::check(swr_init(resampler_.get()), "setting up the audio conversion for " + path_);
        resamplerRate_ = frame.sample_rate;
        resamplerFormat_ = frame.format;
        av_channel_layout_uninit(&resamplerLayout_);
        // Stores the frame's own layout, not the default put in its place. Otherwise a source with
        // an unspecified order would look changed at each frame and rebuild the resampler.
        av::check(av_channel_layout_copy(&resamplerLayout_, &frame.ch_layout),
                  "reading the channel layout of " + path_);
    }
    // Placed in the encoder's samples: the decoder's timestamps are the recording's clock.
    const std::int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    std::int64_t at = AV_NOPTS_VALUE;
    if (pts != AV_NOPTS_VALUE) {
        // With an encoder at 44100 Hz and a link at 48000 Hz, a count of 96000 becomes 88200, two
        // seconds. Scaled by a 1/44100 stream time base it would land at 96000 instead.
        at = linkSamples_ ? av_rescale(pts, encoder_->sample_rate, frame.sample_rate)
                          : av_rescale_q(pts, stream_->time_base, encoder_->time_base);
    }
    // The frame's nominal length on the output clock: 960 samples at 48000 Hz are 882 at 44100.
    // swr_convert may return a different number, as the resampler keeps some samples back.
    const std::int64_t length = av_rescale(frame.nb_samples, encoder_->sample_rate, frame.sample_rate);
    const SoundTimeline::Placed placed = decodedTimeline_->place(at, length);
    // Queued ahead of the frame's own samples, so the hole is filled before they play.
    if (placed.silence > 0) {
        pending_.push_back({placed.silence, nullptr, 0, 0});
    }
    // An upper bound that includes samples still inside the resampler; the count actually written
    // comes from swr_convert.
    const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    av::Frame converted = audioFrame(room);
    const int samples = av::check(swr_convert(resampler_.get(), converted->data, room,
                                              const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples),
                                  "converting the audio of " + path_);
    queue(std::move(converted), samples, placed.trim);
}

// Null input makes the resampler give up its remaining samples, taken in blocks until none come.
// Without this the end of the sound, or of a link before a format change, would be lost.
void AudioSource::drainResampler()
{
    if (!resampler_) {
        return;
    }
    for (;;) {
        constexpr int kTail = 4096;
        av::Frame tail = audioFrame(kTail);
        const int samples =
            av::check(swr_convert(resampler_.get(), tail->data, kTail, nullptr, 0), "converting the audio of " + path_);
        if (samples == 0) {
            break;
        }
        queue(std::move(tail), samples);
    }
}

// Loops until the encoder yields a packet or reports its end, feeding it one step per turn.
bool AudioSource::pumpEncoder(AVPacket* packet)
{
    const int frameSize = encoder_->frame_size;
    for (;;) {
        const int got = avcodec_receive_packet(encoder_.get(), packet);
        if (got == 0) {
            return true;
        }
        if (got == AVERROR_EOF) {
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            av::check(got, "encoding the audio of " + path_ + " to AAC");
        }
        refillFifo();
        const int buffered = av_audio_fifo_size(fifo_.get());
        // A short frame is allowed only as the last one, so it waits until the source has ended
        // and nothing is queued. With 1024-sample frames, 2500 samples go in as 1024, 1024 and
        // 452.
        if (buffered >= frameSize || (sourceEnded_ && pending_.empty() && buffered > 0)) {
            const int samples = std::min(frameSize, buffered);
            av::Frame chunk = audioFrame(samples);
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(chunk->data), samples) != samples) {
                throw MediaError("buffering the audio of " + path_ + " failed");
            }
            chunk->pts = samplesEncoded_;
            samplesEncoded_ += samples;
            av::check(avcodec_send_frame(encoder_.get(), chunk.get()), "encoding the audio of " + path_ + " to AAC");
        } else if (sourceEnded_) {
            // Starts the flush and is sent once: from then on the encoder returns its remaining
            // packets and then AVERROR_EOF, not EAGAIN.
            av::check(avcodec_send_frame(encoder_.get(), nullptr), "finishing the AAC audio");
        } else {
            // One source packet may yield no samples yet, in which case the next turn comes back
            // here.
            decodeMore();
        }
    }
}

} // namespace tessaly
