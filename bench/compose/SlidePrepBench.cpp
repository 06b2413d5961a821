// What preparing one slide costs, stage by stage, on the calling thread (pin it to one core with
// taskset): decoding the PNG and converting it to yuv420p, ours against Qt's reader and swscale (the
// libraries the renderer used before) in the same run, then x264's key frame for each preset: its
// time, its size and the SSIM of the decoded key frame against the picture it was made from. Run by
// hand on a folder of slides, e.g. the ones compose_bench.py makes:
//   slide_prep_bench FOLDER [PRESET...]        (presets default to ultrafast superfast veryfast faster)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

extern "C" {
#include <libswscale/swscale.h>
}

#include "CpuTime.h"
#include "platform/av/LibAv.h"
#include "platform/core/Error.h"
#include "render/KeyFrameEncoder.h"
#include "render/picture/PictureConversion.h"
#include "render/picture/PngDecoding.h"

using namespace tessaly;

namespace {

// Takes each slide through two decoders and two colour converters, then scores every preset on the
// result. For each slide, run counts the samples in which the two converted frames differ and
// hands the frame from convertToYuv420 to each preset's encoder; that preset's decoder turns the
// key frame back into a picture for ssim. Totals build up over the slides and are averaged when
// printed. All slides must have the size of the first, because the encoders are opened once, for
// that size.
constexpr int kRepeats = 3; // each stage's time is the least of this many runs
constexpr int kQp = 20; // the renderer's first quantiser; these slides never need a coarser one

// The whole file is held in memory, so the timed stages do not touch the disk. contents() is a
// view into bytes and is valid only while the slide lives and its bytes stay unchanged.
struct Slide {
    std::filesystem::path path;
    QByteArray bytes;
    std::span<const std::uint8_t> contents() const
    {
        return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
    }
};

av::Frame yuvFrame(QSize size)
{
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    // Alignment 0 lets FFmpeg choose the row padding, so a line may be longer than the picture is
    // wide and readers must step by linesize.
    av::check(av_frame_get_buffer(frame.get(), 0), "allocating a frame");
    return frame;
}

// Lets a unique_ptr free the context, also when a check throws after it was made.
struct ScalerFreer {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

QImage decodeWithQt(const Slide& slide)
{
    // QBuffer wants a pointer to a non-const array; the copy shares the slide's data, so it costs
    // next to nothing in the timed run.
    QByteArray bytes = slide.bytes;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull()) {
        throw MediaError("Qt cannot read " + slide.path.string() + ": " + reader.errorString().toStdString());
    }
    // The padding and the swscale call both read four-byte pixels, so this step counts towards
    // Qt's decoding time.
    return image.convertToFormat(QImage::Format_RGB32);
}

// swscale converts whole frames: the picture padded to the frame's even sides by repeating its last
// column and line, as the renderer padded it before it had its own conversion.
QImage paddedToFrame(const QImage& picture, QSize frameSize)
{
    // The rectangle may reach one column and one row past the picture; the loop then writes every
    // line. A 1001x563 picture becomes 1002x564: column 1001 repeats column 1000 and row 563
    // repeats row 562. With an even width the last assignment in the loop changes nothing.
    QImage padded = picture.copy(QRect(QPoint(0, 0), frameSize));
    for (int y = 0; y < frameSize.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(padded.scanLine(y));
        const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(std::min(y, picture.height() - 1)));
        std::copy(source, source + picture.width(), line);
        line[frameSize.width() - 1] = source[picture.width() - 1];
    }
    return padded;
}

void convertWithSwscale(const QImage& picture, AVFrame& frame)
{
    // RGB32 pixels are native 32-bit integers with blue in the lowest byte, so their order in
    // memory depends on the machine.
    constexpr AVPixelFormat source = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    Scaler scaler(sws_getContext(frame.width, frame.height, source, frame.width, frame.height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) {
        throw MediaError(std::string("swscale has no conversion to yuv420p"));
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB goes in and limited-range BT.709 comes out; brightness 0 with contrast and
    // saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leaves the colours otherwise
    // unadjusted.
    sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* const planes[] = {picture.constBits()};
    const int strides[] = {int(picture.bytesPerLine())};
    av::check(sws_scale(scaler.get(), planes, strides, 0, frame.height, frame.data, frame.linesize), "swscale");
}

// A view that owns nothing; the frame it was taken from must outlive it.
struct Plane {
    const std::uint8_t* data;
    int stride, width, height;
};

Plane planeOf(const AVFrame& frame, int index)
{
    // Plane 0 is luma at full size, and planes 1 and 2 are chroma at half size each way: a
    // 1002x564 frame has chroma planes of 501x282. The shift loses nothing because the frame's
    // sides are even.
    const int shift = index == 0 ? 0 : 1;
    return {frame.data[index], frame.linesize[index], frame.width >> shift, frame.height >> shift};
}

// Both frames must have the same size, as the loops take their bounds from the first. Each plane
// keeps its own stride, since the two buffers may be padded differently.
long differingSamples(const AVFrame& a, const AVFrame& b)
{
    long count = 0;
    for (int index = 0; index < 3; ++index) {
        const Plane p = planeOf(a, index), q = planeOf(b, index);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                count += p.data[y * p.stride + x] != q.data[y * q.stride + x];
            }
        }
    }
    return count;
}

// SSIM as FFmpeg's ssim filter computes it: 8x8 windows on a 4-pixel grid, planes weighted by size.
double ssimOfPlane(const Plane& a, const Plane& b)
{
    // Sums are taken once per 4x4 block and each window adds up four neighbouring blocks, so
    // overlapping windows do not read the samples again. Samples beyond the last whole block are
    // left out: a plane 501 wide has 125 columns of blocks, and its last sample column is not
    // counted.
    const int columns = a.width / 4, rows = a.height / 4;
    struct Sums {
        double a, b, squares, products;
    };
    std::vector<Sums> blocks(std::size_t(columns) * std::size_t(rows));
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            Sums s{};
            for (int y = by * 4; y < by * 4 + 4; ++y) {
                for (int x = bx * 4; x < bx * 4 + 4; ++x) {
                    const double p = a.data[y * a.stride + x], q = b.data[y * b.stride + x];
                    s.a += p;
                    s.b += q;
                    s.squares += p * p + q * q;
                    s.products += p * q;
                }
            }
            blocks[std::size_t(by) * std::size_t(columns) + std::size_t(bx)] = s;
        }
    }
    // The constants keep the fraction defined on flat windows: if both are black, all sums are 0
    // and the result is c1 * c2 / (c1 * c2) = 1.
    constexpr double c1 = 0.01 * 0.01 * 255 * 255 * 64, c2 = 0.03 * 0.03 * 255 * 255 * 64 * 63;
    double total = 0;
    int windows = 0;
    for (int by = 0; by + 1 < rows; ++by) {
        for (int bx = 0; bx + 1 < columns; ++bx) {
            Sums s{};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const Sums& k = blocks[std::size_t(by + dy) * std::size_t(columns) + std::size_t(bx + dx)];
                    s = {s.a + k.a, s.b + k.b, s.squares + k.squares, s.products + k.products};
                }
            }
            // For 64 samples, 64 times the sum of squares less the square of the sum is 64 * 64
            // times the variance, so nothing needs dividing. This holds the variances of both
            // pictures added together; for identical pictures it is twice the covariance, and the
            // score comes to 1.
            const double variances = s.squares * 64 - s.a * s.a - s.b * s.b;
            const double covariance = s.products * 64 - s.a * s.b;
            total += (2 * s.a * s.b + c1) * (2 * covariance + c2) / ((s.a * s.a + s.b * s.b + c1) * (variances + c2));
            ++windows;
        }
    }
    // A plane must be at least 8 samples on each side to hold a window, which for chroma means a
    // frame of at least 16x16.
    return total / windows;
}

// Luma has four times the samples of a chroma plane, hence the weights 4, 1 and 1. Scores of 0.98,
// 0.99 and 0.99 give (3.92 + 1.98) / 6 = 0.9833.
double ssim(const AVFrame& a, const AVFrame& b)
{
    return (4 * ssimOfPlane(planeOf(a, 0), planeOf(b, 0)) + ssimOfPlane(planeOf(a, 1), planeOf(b, 1)) +
            ssimOfPlane(planeOf(a, 2), planeOf(b, 2))) /
           6;
}

// Decodes one key frame on its own with FFmpeg's H.264 decoder.
class KeyFrameDecoder {
public:
    explicit KeyFrameDecoder(const std::vector<std::uint8_t>& parameterSets)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        // A missing codec also leaves the context null, so one check covers both failures.
        context_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!context_) {
            throw MediaError(std::string("no H.264 decoder to check the key frames with"));
        }
        // libavcodec requires extradata to come from its own allocator and to end in zeroed
        // padding, because its bit readers may read past the end. It has to be in place before
        // avcodec_open2, which reads the parameter sets from it.
        context_->extradata =
            static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context_->extradata) {
            throw MediaError(std::string("no memory for the parameter sets"));
        }
        std::copy(parameterSets.begin(), parameterSets.end(), context_->extradata);
        context_->extradata_size = int(parameterSets.size());
        av::check(avcodec_open2(context_.get(), codec, nullptr), "opening the H.264 decoder");
    }

    av::Frame decode(const std::vector<std::uint8_t>& keyFrame)
    {
        av::Packet packet = av::allocPacket();
        av::check(av_new_packet(packet.get(), int(keyFrame.size())), "allocating a packet");
        std::copy(keyFrame.begin(), keyFrame.end(), packet->data);
        av::check(avcodec_send_packet(context_.get(), packet.get()), "decoding a key frame");
        // The null packet starts draining, so the decoder gives out the picture now instead of
        // holding it back until more input arrives.
        av::check(avcodec_send_packet(context_.get(), nullptr), "draining the decoder");
        av::Frame frame = av::allocFrame();
        av::check(avcodec_receive_frame(context_.get(), frame.get()), "decoding a key frame");
        // A drained decoder accepts no more packets until it is flushed; this makes the same
        // context ready for the next key frame.
        avcodec_flush_buffers(context_.get());
        return frame;
    }

private:
    av::CodecContext context_;
};

// Takes only files directly in the folder whose extension is exactly ".png". Directory order is
// unspecified, so sorting settles which slide comes first and sets the size. An empty list is
// refused because run reads the front slide and divides by the count.
std::vector<Slide> readSlides(const std::filesystem::path& folder)
{
    std::vector<Slide> slides;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            slides.push_back({entry.path(), QByteArray(bytes.data(), qsizetype(bytes.size()))});
        }
    }
    std::sort(slides.begin(), slides.end(), [](const Slide& a, const Slide& b) { return a.path < b.path; });
    if (slides.empty()) {
        throw InvalidArgumentError("no PNG slides in " + folder.string());
    }
    return slides;
}

// The decoder is built from the encoder's parameter sets and members are initialised in the order
// of their declaration, so encoder must stay above decoder. worst starts at 1, the highest SSIM
// there is, and can only fall.
struct PresetRun {
    explicit PresetRun(const std::string& preset, QSize frame)
        : name(preset), encoder(KeyFrameSettings{frame.width(), frame.height(), preset, 1, kQp, 5, 1}),
          decoder(encoder.parameterSets())
    {
    }
    std::string name;
    KeyFrameEncoder encoder;
    KeyFrameDecoder decoder;
    double milliseconds = 0, bytes = 0, quality = 0, worst = 1;
};

void run(const std::filesystem::path& folder, const std::vector<std::string>& presets)
{
    const std::vector<Slide> slides = readSlides(folder);
    const QSize size = PngImage(slides.front().contents(), slides.front().path).size();
    // Rounds each side up to an even number, as yuv420p halves both: 1001 becomes 1002 and 1000
    // stays 1000.
    const QSize frameSize((size.width() + 1) & ~1, (size.height() + 1) & ~1);
    std::vector<std::unique_ptr<PresetRun>> runs;
    for (const std::string& preset : presets) {
        runs.push_back(std::make_unique<PresetRun>(preset, frameSize));
    }

    double qtDecode = 0, ourDecode = 0, swscale = 0, ourConversion = 0;
    long differing = 0;
    for (const Slide& slide : slides) {
        QImage reference;
        qtDecode += fastest(kRepeats, [&] { reference = decodeWithQt(slide); });
        if (reference.size() != size) {
            throw InvalidArgumentError(slide.path.string() + " is not the size of the first slide");
        }
        // Padding is done outside the timed calls, so it counts neither as decoding nor as
        // conversion.
        reference = paddedToFrame(reference, frameSize);
        // As loadPicture does: the rows as they are, widened by the colour conversion as it reads them,
        // an RGB32 copy of an interlaced picture.
        const PngImage png(slide.contents(), slide.path);
        PngImage::Rows rows;
        QImage decoded;
        ourDecode += fastest(kRepeats, [&] {
            if (!png.interlaced()) {
                rows = png.decodeRows();
            } else {
                decoded = png.decode();
            }
        });
        av::Frame theirs = yuvFrame(frameSize);
        swscale += fastest(kRepeats, [&] { convertWithSwscale(reference, *theirs); });
        av::Frame picture = yuvFrame(frameSize);
        // The conversion unfilters a PNG's rows in place as it reads them: each run gets them as
        // inflated, untimed.
        double fastestConversion = 1e30;
        for (int run = 0; run < kRepeats; ++run) {
            if (!png.interlaced()) {
                rows = png.decodeRows();
            }
            // This conversion is handed the picture at its own size, without the padding that
            // swscale needs.
            const RgbPixels pixels = !png.interlaced() ? rows.pixels : RgbPixels::of(decoded);
            const double start = cpuMilliseconds();
            convertToYuv420(pixels, *picture);
            fastestConversion = std::min(fastestConversion, cpuMilliseconds() - start);
        }
        ourConversion += fastestConversion;
        differing += differingSamples(*theirs, *picture);
        for (const auto& run : runs) {
            std::vector<std::uint8_t> keyFrame;
            // Every repeat encodes the same picture again on the same encoder; the size and the
            // SSIM below belong to the last repeat, while the time is that of the fastest.
            run->milliseconds += fastest(kRepeats, [&] { keyFrame = run->encoder.encodeKeyFrame(*picture); });
            run->bytes += double(keyFrame.size());
            const double s = ssim(*picture, *run->decoder.decode(keyFrame));
            run->quality += s;
            run->worst = std::min(run->worst, s);
        }
    }

    // Never zero, since readSlides throws on an empty folder. The differing samples are printed as
    // a total over all slides and worst as a minimum, so neither is divided by it.
    const double count = double(slides.size());
    std::printf("%zu slides of %dx%d from %s, ms of CPU per slide (least of %d runs)\n", slides.size(), size.width(),
                size.height(), folder.c_str(), kRepeats);
    std::printf("  %-22s %8s %8s\n", "stage", "before", "now");
    std::printf("  %-22s %8.2f %8.2f   (Qt's reader / PngImage)\n", "decode", qtDecode / count, ourDecode / count);
    std::printf("  %-22s %8.2f %8.2f   (swscale / convertToYuv420; %ld samples differ)\n", "colour conversion",
                swscale / count, ourConversion / count, differing);
    std::printf("  %-22s %8.2f %8.2f\n", "both", (qtDecode + swscale) / count, (ourDecode + ourConversion) / count);
    std::printf("\n  x264 key frame at QP %d, one thread\n", kQp);
    std::printf("  %-12s %8s %10s %9s %9s\n", "preset", "ms", "bytes", "SSIM", "worst");
    for (const auto& run : runs) {
        std::printf("  %-12s %8.2f %10.0f %9.5f %9.5f\n", run->name.c_str(), run->milliseconds / count,
                    run->bytes / count, run->quality / count, run->worst);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: slide_prep_bench FOLDER [PRESET...]\n");
        return 2;
    }
    // With only the folder given both pointers are equal and the list is empty, which selects the
    // defaults. The argc check above must come first, or argv + 2 would lie beyond argv + argc.
    std::vector<std::string> presets(argv + 2, argv + argc);
    if (presets.empty()) {
        presets = {"ultrafast", "superfast", "veryfast", "faster"};
    }
    try {
        run(argv[1], presets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", describeError(e).toUtf8().constData());
        return 1;
    }
    return 0;
}
