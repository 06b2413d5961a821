/*
 * Makes one AAC frame of silence by running silence through FFmpeg's encoder and keeping the third
 * packet. silentAacFrame reads the wanted description from the neighbour's ADTS header, or else
 * from the recording's extradata, and the one the encoder reports must equal it. The result is the
 * raw packet, or that packet framed by inAdts. A kind of AAC that does not match yields nullopt;
 * an encoding that fails midway throws.
 */
#include "render/audio/SilentAac.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/av/LibAv.h"

namespace tessaly {

namespace {

// The start of an AudioSpecificConfig: object type, sampling frequency index, channel configuration
// and the frame length flag, as 14 bits.
struct AacDescription {
    unsigned objectType = 0;
    unsigned frequencyIndex = 0;
    unsigned channelConfiguration = 0;
    bool shortFrames = false;

    static std::optional<AacDescription> read(const std::uint8_t* bytes, int size)
    {
        if (!bytes || size < 2) {
            return std::nullopt;
        }
        // Bytes 0x11 0x90 give 0x1190: object type 2, frequency index 3, channel configuration 2,
        // flag 0.
        const unsigned bits = unsigned(bytes[0]) << 8 | bytes[1];
        return AacDescription{bits >> 11, (bits >> 7) & 0xf, (bits >> 3) & 0xf, ((bits >> 2) & 1) != 0};
    }
    // From an ADTS header: the same fields, the object type less one.
    static std::optional<AacDescription> readAdts(std::span<const std::uint8_t> packet)
    {
        if (!isAdts(packet)) {
            return std::nullopt;
        }
        // The channel configuration straddles two bytes. With 0x4c and 0x80 in bytes 2 and 3 the
        // profile is 1 (object type 2), the frequency index 3 and the channels 0 << 2 | 2 = 2.
        const unsigned profile = packet[2] >> 6;
        const unsigned frequency = (packet[2] >> 2) & 0xf;
        const unsigned channels = (packet[2] & 1u) << 2 | packet[3] >> 6;
        return AacDescription{profile + 1, frequency, channels, false};
    }
    static bool isAdts(std::span<const std::uint8_t> packet)
    {
        // The mask skips the MPEG version and checksum bits, so 0xf0, 0xf1, 0xf8 and 0xf9 pass.
        // The length is tested first, and covers the bytes readAdts goes on to read.
        return packet.size() >= kAdtsHeader && packet[0] == 0xff && (packet[1] & 0xf6) == 0xf0;
    }
    static constexpr std::size_t kAdtsHeader = 7;

    bool sameAs(const AacDescription& other) const
    {
        return objectType == other.objectType && frequencyIndex == other.frequencyIndex &&
               channelConfiguration == other.channelConfiguration && shortFrames == other.shortFrames;
    }
};

constexpr unsigned kAacLowComplexity = 2;
// With this index the frequency follows as 24 explicit bits, so the bits read() takes for the
// channel configuration would be part of it.
constexpr unsigned kExplicitFrequency = 15;

} // namespace

// `frame` with the header of `neighbour` before it, its frame length set to theirs together; one raw
// data block, no checksum.
std::optional<std::vector<std::uint8_t>> inAdts(const std::vector<std::uint8_t>& frame,
                                                std::span<const std::uint8_t> neighbour)
{
    // Needs a neighbour that passed isAdts, as seven bytes are copied from it without a check
    // here.
    const std::size_t length = AacDescription::kAdtsHeader + frame.size();
    // The length field has 13 bits, so 8191 is the most it can state.
    if (length >= (1u << 13)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> framed(neighbour.begin(), neighbour.begin() + AacDescription::kAdtsHeader);
    framed[1] |= 0x01; // no CRC
    // The length is spread as 2, 8 and 3 bits. For 20 that is 0 in byte 3, whose upper six bits
    // stay the neighbour's, 2 in byte 4, and 4 << 5 | 0x1f = 0x9f in byte 5.
    framed[3] = std::uint8_t((framed[3] & 0xfc) | (length >> 11));
    framed[4] = std::uint8_t(length >> 3);
    framed[5] = std::uint8_t((length & 7) << 5 | 0x1f); // buffer fullness 0x7ff: variable rate
    framed[6] = 0xfc; // and one raw data block
    framed.insert(framed.end(), frame.begin(), frame.end());
    return framed;
}

std::optional<std::vector<std::uint8_t>> silentAacFrame(const AVCodecParameters& recording,
                                                        std::span<const std::uint8_t> neighbour)
{
    const bool adts = AacDescription::isAdts(neighbour);
    const std::optional<AacDescription> wanted =
        adts ? AacDescription::readAdts(neighbour)
             : AacDescription::read(recording.extradata, recording.extradata_size);
    // An implicitly signalled SBR layer shows as a doubled rate and frame: its frames are not LC frames.
    if (!wanted || wanted->objectType != kAacLowComplexity || wanted->frequencyIndex == kExplicitFrequency ||
        wanted->channelConfiguration < 1 || wanted->channelConfiguration > 6 || wanted->shortFrames ||
        recording.frame_size != 1024 || recording.profile == FF_PROFILE_AAC_HE ||
        recording.profile == FF_PROFILE_AAC_HE_V2) {
        return std::nullopt;
    }
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
        return std::nullopt;
    }
    av::CodecContext encoder(avcodec_alloc_context3(aac));
    if (!encoder) {
        throw std::bad_alloc();
    }
    // Up to 6 the channel configuration equals the channel count; 7 stands for eight channels,
    // hence the limit above.
    av_channel_layout_default(&encoder->ch_layout, int(wanted->channelConfiguration));
    encoder->sample_rate = recording.sample_rate;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->profile = FF_PROFILE_AAC_LOW;
    encoder->bit_rate = 32000 * encoder->ch_layout.nb_channels;
    encoder->time_base = AVRational{1, recording.sample_rate};
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder.get(), aac, nullptr) < 0) {
        return std::nullopt; // a rate or layout the encoder does not take
    }
    const std::optional<AacDescription> made = AacDescription::read(encoder->extradata, encoder->extradata_size);
    // The encoder's rate came from the recording's parameters and the wanted index from its
    // description, so this also catches the two disagreeing.
    if (!made || !made->sameAs(*wanted) || encoder->frame_size != 1024) {
        return std::nullopt;
    }
    // The encoder's first packet holds its priming; the ones after silence in, silence out.
    const av::Frame frame = av::allocFrame();
    frame->nb_samples = encoder->frame_size;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    av::check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "preparing a silent AAC frame");
    av::check(av_frame_get_buffer(frame.get(), 0), "preparing a silent AAC frame");
    constexpr int kFrames = 4;
    const av::Packet packet = av::allocPacket();
    std::vector<std::vector<std::uint8_t>> packets;
    // Five rounds: four silent frames with pts 0, 1024, 2048 and 3072, then a null frame that
    // drains what the encoder still holds.
    for (int i = 0; i <= kFrames; ++i) {
        if (i < kFrames) {
            // The encoder may still hold a reference to the buffer sent the round before, so it
            // must not be written in place.
            av::check(av_frame_make_writable(frame.get()), "preparing a silent AAC frame");
            av::check(av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                                             AVSampleFormat(frame->format)),
                      "preparing a silent AAC frame");
            frame->pts = std::int64_t{i} * encoder->frame_size;
        }
        av::check(avcodec_send_frame(encoder.get(), i < kFrames ? frame.get() : nullptr),
                  "encoding a silent AAC frame");
        int got = 0;
        while ((got = avcodec_receive_packet(encoder.get(), packet.get())) == 0) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
        if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) {
            av::check(got, "encoding a silent AAC frame");
        }
    }
    if (packets.size() < 3) {
        return std::nullopt;
    }
    return adts ? inAdts(packets[2], neighbour) : packets[2];
}

} // namespace tessaly
