// The stream layer on its own: repeated frames and rewritten key frames must decode to exactly the
// picture of the key frame, whatever parameter sets the x264 preset leads to.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/av/LibAv.h"
#include "render/KeyFrameEncoder.h"
#include "render/h264/H264Syntax.h"

namespace tessaly {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

av::Frame gradientPicture()
{
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                frame->data[plane][y * frame->linesize[plane] + x] = std::uint8_t((x * 7 + y * 3 + plane * 50) & 0xff);
            }
        }
    }
    return frame;
}

// Decodes access units with FFmpeg's decoder, failing on any error, and returns each picture's planes.
std::vector<std::vector<std::uint8_t>> decode(const std::vector<std::uint8_t>& parameterSets,
                                              const std::vector<std::vector<std::uint8_t>>& units)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    av::CodecContext context(avcodec_alloc_context3(codec));
    context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_CRCCHECK;
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(parameterSets.begin(), parameterSets.end(), context->extradata);
    context->extradata_size = int(parameterSets.size());
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    av::Packet packet = av::allocPacket();
    av::Frame frame = av::allocFrame();
    std::vector<std::vector<std::uint8_t>> pictures;
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->decode_error_flags, 0);
            std::vector<std::uint8_t> planes;
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* line = frame->data[plane] + y * frame->linesize[plane];
                    planes.insert(planes.end(), line, line + w);
                }
            }
            pictures.push_back(std::move(planes));
            av_frame_unref(frame.get());
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(av_new_packet(packet.get(), int(units[i].size())), 0);
        std::copy(units[i].begin(), units[i].end(), packet->data);
        packet->pts = packet->dts = std::int64_t(i);
        EXPECT_EQ(avcodec_send_packet(context.get(), packet.get()), 0) << "access unit " << i;
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return pictures;
}

class H264StreamTest : public ::testing::TestWithParam<const char*> {
protected:
    KeyFrameEncoder encoder{KeyFrameSettings{kWidth, kHeight, GetParam(), 1, 20, 5, 1}};
    av::Frame picture = gradientPicture();
};

TEST_P(H264StreamTest, RepeatedFramesDecodeToTheKeyFrameAcrossFrameNumWrap)
{
    const std::vector<std::uint8_t> key = encoder.encodeKeyFrame(*picture);
    const std::uint32_t wrap = 1u << encoder.sequenceParameters().log2MaxFrameNum;
    std::vector<std::vector<std::uint8_t>> units{key};
    for (std::uint32_t n = 1; n <= wrap + 3; ++n) {
        units.push_back(encoder.repeatFrame(n));
    }
    EXPECT_LT(encoder.repeatFrame(1).size(), 16u);

    const auto pictures = decode(encoder.parameterSets(), units);
    ASSERT_EQ(pictures.size(), units.size());
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i], pictures[0]) << "frame " << i;
    }
}

TEST_P(H264StreamTest, RewritingIdrPicIdKeepsThePicture)
{
    const std::vector<std::uint8_t> first = encoder.encodeKeyFrame(*picture);
    const h264::SequenceParameters& sps = encoder.sequenceParameters();
    const int id = h264::idrPicIdOf(first, sps);
    const std::vector<std::uint8_t> second = h264::withIdrPicId(first, sps, std::uint32_t(id + 1));
    EXPECT_EQ(h264::idrPicIdOf(second, sps), id + 1);

    // Back to back, as two one-frame slides: both decode, to the same picture.
    const auto pictures = decode(encoder.parameterSets(), {first, second});
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1], pictures[0]);
}

// A key frame too large for its budget is encoded coarser until it fits; a second, smaller budget (the
// slide's share once it is written) goes on from the quantiser the first refit reached, and either
// encoder with the same settings may do it.
TEST_P(H264StreamTest, RefitsGoOnFromTheQuantiserReached)
{
    const std::vector<std::uint8_t> first = encoder.encodeKeyFrame(*picture);
    KeyFrameTry tried{encoder.firstQp(), std::int64_t(first.size())};
    const std::vector<std::uint8_t> smaller = encoder.refitKeyFrame(*picture, tried, tried.bytes * 2 / 3);
    EXPECT_GT(tried.qp, encoder.firstQp());
    EXPECT_EQ(tried.bytes, std::int64_t(smaller.size()));
    EXPECT_LE(smaller.size(), first.size() * 2 / 3);

    KeyFrameEncoder other{KeyFrameSettings{kWidth, kHeight, GetParam(), 1, 20, 5, 1}};
    const int reached = tried.qp;
    const std::vector<std::uint8_t> smallest = other.refitKeyFrame(*picture, tried, std::int64_t(smaller.size()) / 2);
    EXPECT_GT(tried.qp, reached);
    EXPECT_LE(smallest.size(), smaller.size() / 2);
    const auto pictures = decode(encoder.parameterSets(), {first, smaller, smallest});
    EXPECT_EQ(pictures.size(), 3u);
}

// The presets lead to different parameter sets (reference counts, deblocking control).
INSTANTIATE_TEST_SUITE_P(Presets, H264StreamTest, ::testing::Values("ultrafast", "superfast", "veryfast", "medium"));

// Every quantiser from the first to the coarsest is taken as asked, whichever way the encoder is told
// of them (x264's constant-QP mode reaches only about 20 steps either side of its constant).
TEST(KeyFrameQuantisers, EveryOneFromTheFirstToTheCoarsestIsTaken)
{
    const av::Frame picture = gradientPicture();
    for (const int firstQp : {0, 11, 12, 20, 33, 51}) {
        KeyFrameEncoder encoder{KeyFrameSettings{kWidth, kHeight, "superfast", 1, firstQp, 5, 1}};
        std::vector<std::vector<std::uint8_t>> units{encoder.encodeKeyFrame(*picture)};
        KeyFrameTry tried{firstQp, std::int64_t(units.front().size())};
        units.push_back(encoder.refitKeyFrame(*picture, tried, 1));
        EXPECT_EQ(tried.qp, 51) << "from " << firstQp;
        EXPECT_EQ(decode(encoder.parameterSets(), units).size(), 2u) << "from " << firstQp;
    }
}

} // namespace
} // namespace tessaly
