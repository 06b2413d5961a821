/*
 * Renders small slide shows through the program's VideoComposer and reads the finished file back,
 * so that tests can compare what was asked for with what a player shows. RenderedVideo::read looks
 * at the container and stream headers first, then walks once through the packets, sending video to
 * a decoder and keeping audio as raw bytes. Decoded frames become RGB pictures in display order,
 * which at() searches by time and meanColour() samples. decodeWithOpenH264 takes a separate way
 * through a GStreamer process and a raw file on disk. Problems are reported as GoogleTest
 * failures, so the helpers belong inside a running test.
 */
#include "RenderedVideo.h"

#include <cmath>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "compose/VideoComposer.h"
#include "platform/av/LibAv.h"
#include "support/Await.h"
#include "support/Process.h"

namespace tessaly::test {

std::filesystem::path renderSolidSlides(const std::filesystem::path& folder,
                                        const std::vector<std::pair<int, QColor>>& plan,
                                        const std::filesystem::path& recording, TimeSpan duration)
{
    SlideList slides;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto slide = std::make_shared<Slide>();
        // Slides count from 1 and the files follow, so a plan of two colours writes slide1.png and
        // slide2.png.
        slide->Number = int(i + 1);
        slide->Time = plan[i].first;
        slide->FileName = QStringLiteral("slide%1.png").arg(i + 1);
        writeSolidImage(folder / slide->FileName.toStdString(), QSize(64, 48), plan[i].second);
        slide->File = LocalFile(folder / slide->FileName.toStdString());
        slides.push_back(slide);
    }
    VideoComposer composer;
    // The result is awaited here because the composer is a local object that is destroyed when the
    // function returns.
    const LocalFile video =
        await(composer.ComposeAsync(slides, LocalFile(recording), duration, WorkingFolder::fromPath(folder), 90000, {}),
              std::chrono::seconds(60));
    return video.path();
}

namespace {

QString qPath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Lets unique_ptr release a scaler with the function that matches sws_getContext.
struct ScalerFreer {
    void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

QImage toRgb(const AVFrame* frame)
{
    QImage image(frame->width, frame->height, QImage::Format_RGB888);
    const Scaler sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                    frame->height, AV_PIX_FMT_RGB24,
                                    // The accurate path: the fast one leaves the last pixels of widths
                                    // that are no multiple of 8 unconverted.
                                    SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source range 0 is limited and target range 1 is full, so luma 16 becomes 0 and 235 becomes
    // 255. Brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for contrast and saturation change
    // nothing. Without this call swscale would use its default BT.601 matrix and the colours would
    // shift.
    sws_setColorspaceDetails(sws.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* planes[] = {image.bits()};
    // QImage pads rows to four bytes: 66 pixels are 198 bytes of colour in a row of 200.
    const int strides[] = {int(image.bytesPerLine())};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return image;
}

} // namespace

// ASSERT_TRUE needs a void function and leaves only this one: after a failed save the test is
// marked as failed, but the caller carries on.
void writeSolidImage(const std::filesystem::path& path, QSize size, QColor colour, QImage::Format format)
{
    QImage image(size, format);
    image.fill(colour);
    ASSERT_TRUE(image.save(qPath(path), nullptr, 95)) << path;
}

QColor Picture::meanColour(double left, double top, double right, double bottom) const
{
    // The right and bottom ends are exclusive. With the default fractions a 64x48 picture is
    // sampled over columns 16 to 47 and rows 12 to 35. At least one column and one row are taken,
    // so the division by n is never by zero; left and top must stay below 1 to start inside the
    // picture.
    const int x0 = int(left * rgb.width()), x1 = std::max(x0 + 1, int(right * rgb.width()));
    const int y0 = int(top * rgb.height()), y1 = std::max(y0 + 1, int(bottom * rgb.height()));
    double sum[3] = {};
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* line = rgb.constScanLine(y);
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += line[x * 3 + c];
            }
        }
    }
    const double n = double(x1 - x0) * (y1 - y0);
    return QColor(int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)), int(std::lround(sum[2] / n)));
}

RenderedVideo RenderedVideo::read(const std::filesystem::path& path)
{
    RenderedVideo video;
    {
        // With the index at the front, "moov" comes before "mdat".
        std::ifstream in(path, std::ios::binary);
        // Only the first 65536 bytes are searched. An "mdat" that is not among them counts as
        // coming later, while a missing "moov" leaves the flag false.
        std::string head(1 << 16, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        const auto moov = head.find("moov"), mdat = head.find("mdat");
        video.indexAtFront = moov != std::string::npos && (mdat == std::string::npos || moov < mdat);
    }
    // Opened with libavformat's own call, not the program's: this reader is the check on the program.
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return video;
    }
    const av::Input format(opened);
    avformat_find_stream_info(format.get(), nullptr);
    // A negative index means that there is no such stream. Its fields then keep their defaults,
    // and no packet can match it below.
    const int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    av::CodecContext decoder;
    if (videoIndex >= 0) {
        const AVStream* stream = format->streams[videoIndex];
        const AVCodecParameters* par = stream->codecpar;
        video.videoCodec = avcodec_get_name(par->codec_id);
        video.videoProfile = par->profile;
        // An unknown format is -1, for which FFmpeg has no name and returns null, and a
        // std::string must not be assigned null.
        video.pixelFormat = par->format >= 0 ? av_get_pix_fmt_name(AVPixelFormat(par->format)) : "";
        video.size = QSize(par->width, par->height);
        video.frameRate = av_q2d(stream->avg_frame_rate);
        // Durations count in units of the stream's time base: 180000 units of 1/90000 are 2
        // seconds.
        video.videoDuration = double(stream->duration) * av_q2d(stream->time_base);
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder.reset(avcodec_alloc_context3(codec));
        // The parameters go in before the decoder is opened, since they carry the codec's setup
        // data, which MP4 keeps outside the packets.
        avcodec_parameters_to_context(decoder.get(), par);
        avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (audioIndex >= 0) {
        const AVStream* stream = format->streams[audioIndex];
        video.audioCodec = avcodec_get_name(stream->codecpar->codec_id);
        video.audioProfile = stream->codecpar->profile;
        video.audioBitrate = stream->codecpar->bit_rate;
        video.audioDuration = double(stream->duration) * av_q2d(stream->time_base);
    }
    const av::Packet packet = av::allocPacket();
    const av::Frame frame = av::allocFrame();
    // One packet may yield no picture or several, so this takes frames until the decoder has no
    // more to give. toRgb makes its own copy of the pixels, which lets the single frame be
    // released and used again.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            Picture picture;
            picture.time = double(frame->best_effort_timestamp) * av_q2d(format->streams[videoIndex]->time_base);
            picture.key = frame->key_frame != 0;
            picture.rgb = toRgb(frame.get());
            video.pictures.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == videoIndex) {
            video.videoBytes += packet->size;
            // A decoder may refuse a packet while finished frames wait inside it; emptying it
            // after each packet keeps that from happening.
            EXPECT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
            receive();
        } else if (packet->stream_index == audioIndex) {
            video.audioPackets.emplace_back(packet->data, packet->data + packet->size);
        }
        av_packet_unref(packet.get());
    }
    if (decoder) {
        // A null packet tells the decoder that the stream has ended, and it releases the frames it
        // held back for reordering. Without it the last pictures could be missing.
        avcodec_send_packet(decoder.get(), nullptr);
        receive();
    }
    return video;
}

// Gives the last picture that starts no later than `time`, with a microsecond's allowance for
// rounding. With pictures at 0, 2 and 4 seconds, at(3) and at(2) both give the second; a time
// before the first picture gives the first. There must be at least one picture, and the reference
// lasts only as long as `pictures` is unchanged.
const Picture& RenderedVideo::at(double time) const
{
    const Picture* shown = &pictures.front();
    for (const Picture& picture : pictures) {
        if (picture.time <= time + 1e-6) {
            shown = &picture;
        }
    }
    return *shown;
}

std::vector<QImage> decodeWithOpenH264(const std::filesystem::path& path, QSize size)
{
    const std::filesystem::path raw = path.string() + ".rgb";
    // Splitting at spaces makes each element, property and "!" an argument of its own, so neither
    // path may contain a space.
    const QString pipeline = QStringLiteral("filesrc location=%1 ! qtdemux ! h264parse ! openh264dec ! videoconvert ! "
                                            "video/x-raw,format=RGB ! filesink location=%2")
                                 .arg(qPath(path), qPath(raw));
    const ProcessResult result = runProcess(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + pipeline.split(' '));
    std::vector<QImage> pictures;
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString() << result.out.toStdString();
    QFile file(qPath(raw));
    if (result.exitCode != 0 || !file.open(QIODevice::ReadOnly)) {
        return pictures;
    }
    const QByteArray bytes = file.readAll();
    // GStreamer pads RGB rows to four bytes.
    const int stride = (size.width() * 3 + 3) & ~3;
    const qsizetype frameBytes = qsizetype(stride) * size.height();
    for (qsizetype at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        QImage image(reinterpret_cast<const uchar*>(bytes.constData() + at), size.width(), size.height(), stride,
                     QImage::Format_RGB888);
        // The image only wraps `bytes`, which goes away on return; the copy owns its pixels.
        pictures.push_back(image.copy());
    }
    // Bytes left over mean that the size or the padding assumed above does not fit the output.
    EXPECT_EQ(bytes.size() % frameBytes, 0);
    std::filesystem::remove(raw);
    return pictures;
}

// The bound itself passes, so a difference of 12 is still near by default. Alpha is not compared.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace tessaly::test
