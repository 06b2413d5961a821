// A slide's way to its yuv420p frame, against the libraries it used to take: PNGs of every kind, written
// by libpng, decode to what Qt's reader shows; damaged ones fail naming the file; the colour conversion
// gives swscale's output to the bit; whole slides, PNG or JPEG, load as they did before; and slides of
// every format and orientation that real tools write render to what ffmpeg's own decoders show.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <variant>

#include <QImageReader>
#include <QPainter>

#include <libdeflate.h>
#include <png.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/av/LibAv.h"
#include "platform/core/Error.h"
#include "render/RenderJob.h"
#include "render/picture/PictureConversion.h"
#include "render/picture/PngDecoding.h"
#include "render/picture/SlidePicture.h"
#include "support/Media.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the renderer showed before it had its own PNG decoder: Qt's reading, transparency on white.
QImage readWithQt(const std::filesystem::path& path)
{
    const QImage image = QImageReader(QString::fromStdString(path.string())).read();
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

struct Difference {
    int largest = 0; // in any channel
    int pixels = 0;
};

Difference differenceOf(const QImage& a, const QImage& b)
{
    Difference difference;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int largest =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            difference.largest = std::max(difference.largest, largest);
            difference.pixels += largest != 0;
        }
    }
    return difference;
}

// --- PNGs written by libpng -------------------------------------------------------------------------

struct PngCase {
    const char* name;
    int width, height;
    int colourType; // PNG_COLOR_TYPE_*
    int depth;
    bool interlaced = false;
    bool transparency = false; // tRNS: palette alphas, or the colour of the first pixel
    int filters = PNG_ALL_FILTERS;
    int paletteEntries = 0; // for indexed pictures; fewer than 2^depth leaves indices past the end
};

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// The first pixel's samples, for a tRNS colour that the picture uses.
std::vector<unsigned> firstPixel(const Bytes& row, int channels, int depth)
{
    std::vector<unsigned> samples;
    for (int c = 0; c < channels; ++c) {
        samples.push_back(depth == 16  ? unsigned(row[std::size_t(2 * c)]) << 8 | row[std::size_t(2 * c + 1)]
                          : depth == 8 ? row[std::size_t(c)]
                                       : unsigned(row[0] >> (8 - depth)) & ((1u << depth) - 1));
    }
    return samples;
}

Bytes writePng(const PngCase& kind)
{
    std::mt19937 random(std::uint32_t(kind.width * 131 + kind.height * 7 + kind.colourType * 3 + kind.depth));
    const auto bitsPerPixel = std::size_t(channelsOf(kind.colourType) * kind.depth);
    const std::size_t rowBytes = (std::size_t(kind.width) * bitsPerPixel + 7) / 8;
    // Noise, flat runs and ramps, so that every filter type has something to do.
    std::vector<Bytes> rows(std::size_t(kind.height), Bytes(rowBytes));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t i = 0; i < rowBytes; ++i) {
            rows[y][i] = y % 3 == 0   ? std::uint8_t(random())
                         : y % 3 == 1 ? std::uint8_t(i * 7 + y * 3)
                                      : rows[y - 1][i];
        }
    }

    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.name;
        return {};
    }
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(kind.width), png_uint_32(kind.height), kind.depth, kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, kind.filters);
    png_set_check_for_invalid_index(png, 0); // a short palette is what the case is about
    std::vector<png_color> palette(std::size_t(kind.paletteEntries));
    std::vector<png_byte> alphas;
    for (png_color& colour : palette) {
        colour = {png_byte(random()), png_byte(random()), png_byte(random())};
    }
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (kind.transparency) {
            alphas = {0, 255, 128, 1, 254};
            alphas.resize(std::min(alphas.size(), palette.size()));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    } else if (kind.transparency) {
        const std::vector<unsigned> key = firstPixel(rows[0], channelsOf(kind.colourType), kind.depth);
        png_color_16 colour{};
        colour.gray = png_uint_16(key[0]);
        if (key.size() == 3) {
            colour.red = png_uint_16(key[0]);
            colour.green = png_uint_16(key[1]);
            colour.blue = png_uint_16(key[2]);
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) {
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

class PngDecodingTest : public ::testing::TestWithParam<PngCase> {
protected:
    test::TempDir dir;
};

TEST_P(PngDecodingTest, ShowsWhatQtsReaderShows)
{
    const PngCase& kind = GetParam();
    const auto path = dir / "slide.png";
    writeBytes(path, writePng(kind));
    const Bytes file = readBytes(path);

    const PngImage png(file, path);
    EXPECT_EQ(png.size(), QSize(kind.width, kind.height));
    const QImage ours = png.decode();
    const QImage qt = readWithQt(path);
    ASSERT_EQ(ours.format(), QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), qt.size());
    const Difference difference = differenceOf(ours, qt);
    if ((kind.transparency || kind.colourType & PNG_COLOR_MASK_ALPHA) && kind.depth < 16) {
        // Both round a blend onto white to the nearest value, but Qt's vector code for 8-bit pictures
        // takes a shortcut for a few sums.
        EXPECT_LE(difference.largest, 1);
        EXPECT_LE(difference.pixels, kind.width * kind.height / 50);
    } else {
        EXPECT_EQ(difference.pixels, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngDecodingTest,
    ::testing::Values(
        PngCase{"Rgb8", 64, 48, PNG_COLOR_TYPE_RGB, 8},
        PngCase{"Rgb8Sub", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_SUB},
        PngCase{"Rgb8Up", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_UP},
        PngCase{"Rgb8Average", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_AVG},
        PngCase{"Rgb8Paeth", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_PAETH},
        PngCase{"Rgb8Transparent", 40, 30, PNG_COLOR_TYPE_RGB, 8, false, true},
        PngCase{"Rgb8Interlaced", 33, 17, PNG_COLOR_TYPE_RGB, 8, true},
        PngCase{"OnePixelInterlaced", 1, 1, PNG_COLOR_TYPE_RGB, 8, true},
        PngCase{"Rgb16", 31, 9, PNG_COLOR_TYPE_RGB, 16}, PngCase{"Rgba8", 64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        PngCase{"Rgba8Interlaced", 35, 21, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        PngCase{"Rgba16Paeth", 31, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, PNG_FILTER_PAETH},
        PngCase{"Grey1", 37, 11, PNG_COLOR_TYPE_GRAY, 1},
        PngCase{"Grey2Interlaced", 37, 11, PNG_COLOR_TYPE_GRAY, 2, true},
        PngCase{"Grey4Transparent", 37, 11, PNG_COLOR_TYPE_GRAY, 4, false, true},
        PngCase{"Grey8Transparent", 37, 11, PNG_COLOR_TYPE_GRAY, 8, false, true},
        PngCase{"Grey16", 37, 11, PNG_COLOR_TYPE_GRAY, 16},
        PngCase{"Grey16TransparentInterlaced", 37, 11, PNG_COLOR_TYPE_GRAY, 16, true, true},
        PngCase{"GreyAlpha8", 37, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        PngCase{"GreyAlpha16", 37, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        PngCase{"Palette1", 37, 11, PNG_COLOR_TYPE_PALETTE, 1, false, false, PNG_ALL_FILTERS, 2},
        PngCase{"Palette2Paeth", 37, 11, PNG_COLOR_TYPE_PALETTE, 2, false, false, PNG_FILTER_PAETH, 4},
        PngCase{"Palette4TransparentInterlaced", 37, 11, PNG_COLOR_TYPE_PALETTE, 4, true, true, PNG_ALL_FILTERS, 16},
        PngCase{"Palette8ShortTable", 40, 30, PNG_COLOR_TYPE_PALETTE, 8, false, false, PNG_ALL_FILTERS, 200},
        PngCase{"Palette8ShortTableTransparent", 40, 30, PNG_COLOR_TYPE_PALETTE, 8, false, true, PNG_ALL_FILTERS, 200}),
    [](const auto& generated) { return std::string(generated.param.name); });

// Qt's reader mixes up the channels of such a picture; the colour that tRNS names is transparent.
TEST(PngDecoding, TheTransparentColourOfA16BitRgbPictureShowsWhite)
{
    test::TempDir dir;
    const PngCase plain{"Rgb16", 6, 6, PNG_COLOR_TYPE_RGB, 16};
    PngCase transparent = plain;
    transparent.transparency = true; // the first pixel's colour, which no other pixel has
    writeBytes(dir / "plain.png", writePng(plain));
    writeBytes(dir / "transparent.png", writePng(transparent));

    QImage expected = readWithQt(dir / "plain.png");
    expected.setPixel(0, 0, qRgb(255, 255, 255));
    const Bytes file = readBytes(dir / "transparent.png");
    EXPECT_EQ(PngImage(file, dir / "transparent.png").decode(), expected);
}

// A 16-bit RGBA slide as image editors write them: opaque nearly everywhere, translucent in places.
// Runs of opaque pixels skip the blending; they and their translucent neighbours show what Qt shows.
TEST(PngDecoding, OpaqueAndTranslucentRunsOfA16BitRgbaPictureShowWhatQtShows)
{
    test::TempDir dir;
    QImage picture(101, 7, QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Opaque but for a translucent band and single translucent pixels among opaque ones.
            const int alpha = x >= 40 && x < 56 ? 65535 * (x - 40) / 16 : (x + y) % 29 == 0 ? 30000 : 65535;
            picture.setPixelColor(
                x, y,
                QColor::fromRgba64(quint16(x * 650), quint16(y * 9000), quint16(65535 - x * 600), quint16(alpha)));
        }
    }
    const auto path = dir / "editor.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    const Bytes file = readBytes(path);
    const PngImage png(file, path);
    EXPECT_EQ(differenceOf(png.decode(), readWithQt(path)).pixels, 0);
}

// Every 16-bit sample, in a picture without alpha and in an opaque one (the two paths that need no
// blending), rounds to the 8-bit value Qt gives it.
TEST(PngDecoding, EverySixteenBitSampleRoundsAsQtRoundsIt)
{
    test::TempDir dir;
    for (const auto& [format, colourType] :
         {std::pair{QImage::Format_RGBX64, 2}, std::pair{QImage::Format_RGBA64, 6}}) {
        SCOPED_TRACE(colourType);
        QImage picture(256, 86, format); // three samples a pixel: 66 048 of them
        int sample = 0;
        const auto next = [&sample] { return quint16(sample++ & 0xffff); };
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const quint16 red = next(), green = next(), blue = next();
                picture.setPixelColor(x, y, QColor::fromRgba64(red, green, blue, 65535));
            }
        }
        const auto path = dir / "samples.png";
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
        const Bytes file = readBytes(path);
        ASSERT_EQ(file.at(24), 16); // bit depth
        ASSERT_EQ(file.at(25), colourType);
        EXPECT_EQ(differenceOf(PngImage(file, path).decode(), readWithQt(path)).pixels, 0);
    }
}

// --- Damaged PNGs ----------------------------------------------------------------------------------

struct Chunk {
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 | std::size_t(png[at + 2]) << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                          Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(std::uint8_t(value >> shift));
    }
}

Bytes fileOf(const std::vector<Chunk>& chunks)
{
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Chunk& chunk : chunks) {
        appendBigEndian(png, std::uint32_t(chunk.data.size()));
        Bytes typed(chunk.type.begin(), chunk.type.end());
        typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        appendBigEndian(png, libdeflate_crc32(0, typed.data(), typed.size()));
    }
    return png;
}

Bytes inflated(const Bytes& zlib, std::size_t size)
{
    Bytes out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    EXPECT_EQ(libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), out.data(), out.size(), nullptr),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    return out;
}

Bytes deflated(const Bytes& raw)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A 16x4 RGB picture without filters, as chunks: IHDR, one IDAT, IEND.
constexpr std::size_t kRawSize = 4 * (1 + 16 * 3);
std::vector<Chunk> plainPicture()
{
    std::vector<Chunk> chunks =
        chunksOf(writePng({"Plain", 16, 4, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_NONE}));
    std::erase_if(chunks, [](const Chunk& c) { return c.type != "IHDR" && c.type != "IDAT" && c.type != "IEND"; });
    return chunks;
}

// The plain picture with its pixel data, inflated, changed by `change`.
std::vector<Chunk> withPixelData(const std::function<void(Bytes&)>& change)
{
    std::vector<Chunk> chunks = plainPicture();
    Bytes raw = inflated(chunks[1].data, kRawSize);
    change(raw);
    chunks[1].data = deflated(raw);
    return chunks;
}

struct DamagedPng {
    const char* name;
    std::function<Bytes()> file;
    const char* message;
};

class DamagedPngTest : public ::testing::TestWithParam<DamagedPng> {};

TEST_P(DamagedPngTest, FailsNamingTheFile)
{
    test::TempDir dir;
    const auto path = dir / "s7.img";
    writeBytes(path, GetParam().file());
    for (const RowInflation inflation : {RowInflation::Whole, RowInflation::InBands}) {
        try {
            loadPicture(path, PictureLayout::forFirstPicture(QSize(16, 4)), inflation);
            FAIL() << "a damaged PNG loaded";
        } catch (const MediaError& e) {
            EXPECT_NE(std::string(e.what()).find("s7.img"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedPngTest,
    ::testing::Values(
        DamagedPng{"PixelDataFailsItsCrc",
                   [] {
                       Bytes file = fileOf(plainPicture());
                       file[file.size() - 30] ^= 0x55; // inside the IDAT chunk, its CRC left as it was
                       return file;
                   },
                   "IDAT chunk fails its CRC check"},
        DamagedPng{"PixelDataFailsItsAdler32",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks[1].data.back() ^= 1; // the stream's checksum, under a correct CRC
                       return fileOf(chunks);
                   },
                   "does not inflate"},
        DamagedPng{"FileCutOffInThePixelData",
                   [] {
                       Bytes file = fileOf(plainPicture());
                       file.resize(file.size() - 20);
                       return file;
                   },
                   "ends inside a chunk"},
        DamagedPng{"PixelDataStreamCutShort",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks[1].data.resize(chunks[1].data.size() / 2); // under a correct CRC
                       return fileOf(chunks);
                   },
                   "does not inflate"},
        DamagedPng{"UnknownFilterType", [] { return fileOf(withPixelData([](Bytes& raw) { raw[0] = 5; })); },
                   "unknown filter type 5"},
        DamagedPng{"TooLittlePixelData", [] { return fileOf(withPixelData([](Bytes& raw) { raw.pop_back(); })); },
                   "ends early"},
        DamagedPng{"NoPixelData",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks.erase(chunks.begin() + 1);
                       return fileOf(chunks);
                   },
                   "no pixel data"},
        DamagedPng{"IndexedWithoutPalette",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks[0].data[9] = PNG_COLOR_TYPE_PALETTE; // 8-bit indices, 16 bytes a row: less data
                       chunks[1].data = deflated(Bytes(4 * 17));
                       return fileOf(chunks);
                   },
                   "palette is missing"},
        DamagedPng{"UnknownCriticalChunk",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks.insert(chunks.begin() + 1, Chunk{"QXYZ", {1, 2, 3}});
                       return fileOf(chunks);
                   },
                   "QXYZ chunk"},
        DamagedPng{"ImpossibleHeader",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks[0].data[8] = 3; // 3 bits per sample
                       return fileOf(chunks);
                   },
                   "header describes no valid picture"}),
    [](const auto& generated) { return std::string(generated.param.name); });

TEST(SlidePicture, RefusesAnOversizedPngFromItsHeader)
{
    test::TempDir dir;
    const auto path = dir / "huge.png";
    std::vector<Chunk> chunks = plainPicture();
    chunks[0].data[1] = 0x01; // 16 pixels become 65552 across; the pixel data stays that of 16
    writeBytes(path, fileOf(chunks));
    try {
        loadPicture(path, PictureLayout::forFirstPicture(QSize(16, 4)));
        FAIL() << "an oversized PNG loaded";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("huge.png is 65552x4 pixels"), std::string::npos) << e.what();
    }
}

// --- Colour conversion -----------------------------------------------------------------------------

av::Frame yuvFrame(QSize size)
{
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

QSize evenSize(QSize size)
{
    return {(size.width() + 1) & ~1, (size.height() + 1) & ~1};
}

// The conversion as it was: the picture padded to even sides by repeating its edge, then swscale.
av::Frame convertedBySwscale(const QImage& picture)
{
    const QSize frameSize = evenSize(picture.size());
    QImage padded = picture.copy(QRect(QPoint(0, 0), frameSize));
    for (int y = 0; y < frameSize.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(padded.scanLine(y));
        const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(std::min(y, picture.height() - 1)));
        std::copy(source, source + picture.width(), line);
        line[frameSize.width() - 1] = source[picture.width() - 1];
    }
    av::Frame frame = yuvFrame(frameSize);
    SwsContext* scaler =
        sws_getContext(frameSize.width(), frameSize.height(), AV_PIX_FMT_BGRA, frameSize.width(), frameSize.height(),
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* const planes[] = {padded.constBits()};
    const int strides[] = {int(padded.bytesPerLine())};
    sws_scale(scaler, planes, strides, 0, frameSize.height(), frame->data, frame->linesize);
    sws_freeContext(scaler);
    return frame;
}

std::vector<Bytes> planesOf(const AVFrame& frame)
{
    std::vector<Bytes> planes(3);
    for (int i = 0; i < 3; ++i) {
        const int width = i == 0 ? frame.width : frame.width / 2, height = i == 0 ? frame.height : frame.height / 2;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* line = frame.data[i] + std::ptrdiff_t(y) * frame.linesize[i];
            planes[std::size_t(i)].insert(planes[std::size_t(i)].end(), line, line + width);
        }
    }
    return planes;
}

struct TestPicture {
    const char* name;
    std::function<QImage()> make;
};

QImage painted(QSize size, const std::function<QRgb(int x, int y)>& colour)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            line[x] = colour(x, y);
        }
    }
    return image;
}

class ColourConversionTest : public ::testing::TestWithParam<TestPicture> {};

TEST_P(ColourConversionTest, GivesSwscalesFrameFromEitherLayout)
{
    const QImage picture = GetParam().make();
    const std::vector<Bytes> expected = planesOf(*convertedBySwscale(picture));
    av::Frame fromWords = yuvFrame(evenSize(picture.size()));
    convertToYuv420(RgbPixels::of(picture), *fromWords);
    EXPECT_EQ(planesOf(*fromWords), expected);

    const QImage bytes = picture.convertToFormat(QImage::Format_RGB888); // red, green, blue bytes
    av::Frame fromBytes = yuvFrame(evenSize(picture.size()));
    const auto width = std::size_t(bytes.width());
    convertToYuv420({nullptr, 0, bytes.width(), bytes.height(), RgbPixels::Layout::Other,
                     [&bytes, width](int y, QRgb* words) { rgb24ToRgb32(bytes.constScanLine(y), width, words); }},
                    *fromBytes);
    EXPECT_EQ(planesOf(*fromBytes), expected);
}

// swscale shortens its filters on pictures of fewer than 7 lines; slides are taller.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ColourConversionTest,
    ::testing::Values(
        TestPicture{"Gradients",
                    [] {
                        return painted({1280, 720},
                                       [](int x, int y) { return qRgb(x * 255 / 1279, y * 255 / 719, (x + y) & 255); });
                    }},
        TestPicture{"ColourBarsOddSize",
                    [] {
                        static constexpr QRgb bars[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                                        0xff00ff, 0xff0000, 0x0000ff, 0x000000};
                        return painted({641, 361}, [](int x, int) { return 0xff000000u | bars[x * 8 / 641]; });
                    }},
        TestPicture{"EveryGreyOddSize",
                    [] {
                        return painted({257, 7}, [](int x, int) { return qRgb(x & 255, x & 255, x & 255); });
                    }},
        TestPicture{"Noise",
                    [] {
                        std::mt19937 random(7);
                        return painted({66, 47}, [&](int, int) { return 0xff000000u | (random() & 0xffffff); });
                    }},
        TestPicture{"EveryColour",
                    [] {
                        return painted({4096, 4096}, [](int x, int y) { return 0xff000000u | QRgb(y << 12 | x); });
                    }}),
    [](const auto& generated) { return std::string(generated.param.name); });

TEST(ColourConversion, BlackWhiteAndGreysAreExact)
{
    for (const auto& [colour, luma] : {std::pair{qRgb(0, 0, 0), 16}, std::pair{qRgb(255, 255, 255), 235}}) {
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(colour);
        av::Frame frame = yuvFrame(picture.size());
        convertToYuv420(RgbPixels::of(picture), *frame);
        const std::vector<Bytes> planes = planesOf(*frame);
        EXPECT_EQ(planes[0], Bytes(200, std::uint8_t(luma)));
        EXPECT_EQ(planes[1], Bytes(50, 128));
        EXPECT_EQ(planes[2], Bytes(50, 128));
    }
    av::Frame greys = yuvFrame({256, 8});
    convertToYuv420(RgbPixels::of(painted({256, 8}, [](int x, int) { return qRgb(x, x, x); })), *greys);
    const std::vector<Bytes> planes = planesOf(*greys);
    EXPECT_EQ(planes[1], Bytes(512, 128));
    EXPECT_EQ(planes[2], Bytes(512, 128));
}

// --- Rows widened as the colour conversion reads them ---------------------------------------------

// A picture that is not interlaced reaches the colour conversion as its rows, each widened when it is
// read (by a loop of its own for each common layout, vector code for 16-bit samples): the same pixels
// as the whole decoded picture, for every kind above. The kinds' odd widths leave a tail to each loop.
TEST_P(PngDecodingTest, RowsWidenedOneByOneAreTheDecodedPicture)
{
    const PngCase& kind = GetParam();
    if (kind.interlaced) {
        GTEST_SKIP() << "an interlaced picture is decoded whole";
    }
    const auto path = dir / "slide.png";
    writeBytes(path, writePng(kind));
    const Bytes file = readBytes(path);
    const PngImage png(file, path);
    const QImage whole = png.decode();
    for (const RowInflation inflation : {RowInflation::Whole, RowInflation::InBands}) {
        const PngImage::Rows rows = png.decodeRows(inflation);
        ASSERT_EQ(rows.pixels.layout, RgbPixels::Layout::Other);
        std::vector<QRgb> line(std::size_t(kind.width));
        for (int y = 0; y < kind.height; ++y) {
            rows.pixels.widen(y, line.data()); // each row once, in order, as the colour conversion reads them
            const auto* expected = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            ASSERT_TRUE(std::equal(line.begin(), line.end(), expected)) << "row " << y;
        }
    }
}

// 16-bit pictures wide enough for many rounds of the vector loops, and each converted to the frame
// through its rows gives what converting the decoded picture gives.
TEST(PngRows, SixteenBitSlidesConvertAsTheirDecodedPicture)
{
    test::TempDir dir;
    // 16-bit RGBA 203 pixels wide takes 80 rows a band when inflated in bands: 300 rows cross three
    // bands' edges, where a row's filter refers to the row kept from the band before.
    for (const PngCase& kind :
         {PngCase{"Rgb16", 203, 12, PNG_COLOR_TYPE_RGB, 16},
          PngCase{"Rgba16", 203, 300, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, PNG_FILTER_PAETH},
          PngCase{"GreyAlpha16", 203, 300, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, PNG_FILTER_UP}}) {
        const auto path = dir / (std::string(kind.name) + ".png");
        writeBytes(path, writePng(kind));
        const PictureLayout layout = PictureLayout::forFirstPicture(QSize(kind.width, kind.height));
        const av::Frame frame = loadPicture(path, layout);
        EXPECT_EQ(planesOf(*loadPicture(path, layout, RowInflation::InBands)), planesOf(*frame)) << kind.name;
        const Bytes file = readBytes(path);
        const QImage whole = PngImage(file, path).decode();
        av::Frame expected = av::allocFrame();
        expected->format = AV_PIX_FMT_YUV420P;
        expected->width = frame->width;
        expected->height = frame->height;
        ASSERT_EQ(av_frame_get_buffer(expected.get(), 0), 0);
        convertToYuv420(RgbPixels::of(whole), *expected);
        EXPECT_EQ(planesOf(*frame), planesOf(*expected)) << kind.name;
    }
}

// --- Whole slides ----------------------------------------------------------------------------------

struct SlideFile {
    const char* name;
    const char* fileName;
    QImage::Format format;
};

class SlideLoadingTest : public ::testing::TestWithParam<SlideFile> {};

// Qt still reads what is not PNG; an odd size still gets its edge repeated.
TEST_P(SlideLoadingTest, GivesTheFrameOfQtsPictureThroughSwscale)
{
    test::TempDir dir;
    const auto path = dir / GetParam().fileName;
    const QImage picture = painted({161, 91}, [](int x, int y) { return qRgb(x, y * 2, (x * y) & 255); });
    ASSERT_TRUE(picture.convertToFormat(GetParam().format).save(QString::fromStdString(path.string())));

    const av::Frame frame = loadPicture(path, PictureLayout::forFirstPicture(picture.size()));
    EXPECT_EQ(planesOf(*frame), planesOf(*convertedBySwscale(readWithQt(path))));
}

INSTANTIATE_TEST_SUITE_P(Files, SlideLoadingTest,
                         ::testing::Values(SlideFile{"Png", "slide.png", QImage::Format_RGB32},
                                           SlideFile{"Png16Bit", "slide.png", QImage::Format_RGBX64},
                                           SlideFile{"Jpeg", "slide.jpg", QImage::Format_RGB32},
                                           SlideFile{"GreyJpeg", "slide.jpg", QImage::Format_Grayscale8}),
                         [](const auto& generated) { return std::string(generated.param.name); });

// --- Slides as real tools write them ---------------------------------------------------------------

// Every case starts from one upright picture that a wrong turn or mirror cannot hide (testsrc2's
// colour bars, gradient and text), with an alpha ramp for the transparent kinds.
constexpr int kUprightWidth = 96, kUprightHeight = 64;

struct MadeSlide {
    const char* name;
    const char* fileName;
    // Commands that make the slide; in their arguments $upright and $alpha name the upright picture
    // without and with transparency, $slide the slide, $work a scratch file.
    std::vector<QStringList> make;
    // ffmpeg's filter that turns ffmpeg's own decode of `reference` into what a viewer shows.
    const char* shown = "null";
    // The file decoded for the expected picture: ffmpeg reads no animated WebP, so that case takes the
    // frame it was made from.
    const char* reference = "$slide";
    // For a picture really cut short or damaged, which a viewer would show in part: what the error
    // that refuses it says, besides the file's name.
    const char* refusal = nullptr;
};

MadeSlide refused(const char* name, const char* fileName, std::vector<QStringList> make, const char* refusal)
{
    return {name, fileName, std::move(make), "null", "$slide", refusal};
}

QStringList ffmpeg(QStringList arguments)
{
    return QStringList{"ffmpeg", "-nostdin", "-y", "-v", "error"} + arguments;
}

// A slide made by ffmpeg from a source with an output option or two.
std::vector<QStringList> byFfmpeg(const QString& source, const QStringList& options)
{
    return {ffmpeg(QStringList{"-i", source} + options + QStringList{"$slide"})};
}

// The upright picture stored turned by `stored` (an ffmpeg filter) and tagged with the EXIF orientation
// that turns it back.
std::vector<QStringList> turnedAndTagged(const QString& stored, int orientation, const QStringList& options = {})
{
    return {
        ffmpeg(QStringList{"-i", "$upright", "-vf", stored} + options + QStringList{"$slide"}),
        {"exiftool", "-q", "-overwrite_original", "-n", QStringLiteral("-Orientation=%1").arg(orientation), "$slide"}};
}

// A bitmap ffmpeg writes in `pixelFormat`, stored top down as Windows programs write them: the rows in
// reverse and the height negative.
std::vector<QStringList> topDownBitmap(const char* pixelFormat)
{
    const char* script = R"(
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at, = struct.unpack_from('<I', data, 10)
width, height = struct.unpack_from('<ii', data, 18)
bits, = struct.unpack_from('<H', data, 28)
row = (width * bits + 31) // 32 * 4
rows = [data[at + i * row:at + (i + 1) * row] for i in range(height)]
struct.pack_into('<i', data, 22, -height)
data[at:at + row * height] = b''.join(reversed(rows))
open(sys.argv[2], 'wb').write(data)
)";
    return {ffmpeg({"-i", "$upright", "-pix_fmt", pixelFormat, "$work.bmp"}),
            {"python3", "-c", script, "$work.bmp", "$slide"}};
}

// The upright picture stored turned by `stored` (an ffmpeg filter) as AVIF, with the rotation and mirror
// properties that turn it back.
std::vector<QStringList> turnedAvif(const char* stored, QStringList properties)
{
    return {ffmpeg({"-i", "$upright", "-vf", stored, "$work.png"}),
            QStringList{"avifenc", "--lossless"} + properties + QStringList{"$work.png", "$slide"}};
}

// A PNG whose compressed data goes on past the picture: rows beyond the last, or bytes after the stream.
std::vector<QStringList> pngWithMore(const char* more)
{
    const QString script = QStringLiteral(R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
chunks, at = [], 8
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4]); chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + n])); at += 12 + n
raw = zlib.decompress(b''.join(d for t, d in chunks if t == b'IDAT'))
idat = %1
out = data[:8]
for t, d in [c for c in chunks if c[0] != b'IDAT'][:-1] + [(b'IDAT', idat), chunks[-1]]:
    out += struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(sys.argv[2], 'wb').write(out)
)")
                               .arg(QLatin1String(more));
    return {ffmpeg({"-i", "$upright", "-pix_fmt", "rgb24", "$work.png"}),
            {"python3", "-c", script, "$work.png", "$slide"}};
}

class MadeSlideTest : public ::testing::TestWithParam<MadeSlide> {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<test::TempDir>();
        const QString upright = QStringLiteral("testsrc2=size=%1x%2:rate=5").arg(kUprightWidth).arg(kUprightHeight);
        test::runFfmpeg({"-f", "lavfi", "-i", upright, "-frames:v", "1", "-pix_fmt", "rgb24", path("upright.png")});
        test::runFfmpeg({"-i", path("upright.png"), "-vf",
                         "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'", path("alpha.png")});
        test::writeRecording(*folder / "recording.m4a", 1.0, "m4a");
    }
    static void TearDownTestSuite() { folder.reset(); }

    static QString path(const std::string& name) { return QString::fromStdString((*folder / name).string()); }

    QString substituted(QString argument) const
    {
        return argument.replace("$upright", path("upright.png"))
            .replace("$alpha", path("alpha.png"))
            .replace("$slide", path(GetParam().fileName))
            .replace("$work", path("work"));
    }

    void run(const QStringList& command) const
    {
        QStringList arguments;
        for (const QString& argument : command.mid(1)) {
            arguments.push_back(substituted(argument));
        }
        const test::ProcessResult result = test::runProcess(command.front(), arguments);
        ASSERT_EQ(result.exitCode, 0) << command.join(' ').toStdString() << ": " << result.err.toStdString();
    }

    // One frame as yuv420p (BT.709, limited range), as ffmpeg decodes it.
    static QByteArray yuvFrame(const QStringList& inputAndFilter)
    {
        const test::ProcessResult result =
            test::runProcess("ffmpeg", QStringList{"-nostdin", "-v", "error"} + inputAndFilter +
                                           QStringList{"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.out;
    }

    // The slide rendered as the first and only one, over the recording.
    std::filesystem::path render(const std::filesystem::path& slide) const
    {
        RenderJob composition;
        composition.Clips.push_back(RenderClip::createFromImageFile(LocalFile(slide), TimeSpan{10'000'000}));
        const RenderClip recording = RenderClip::createFromFile(LocalFile(*folder / "recording.m4a"));
        composition.SoundTracks.push_back(SoundTrack::fromRecordingSound(recording.soundTracks().front()));
        OutputSettings profile = composition.defaultOutputSettings();
        const QSize size = composition.Clips.front().imageSize();
        profile.Video.Width = std::uint32_t(size.width());
        profile.Video.Height = std::uint32_t(size.height());
        profile.Video.Bitrate = 90000;
        profile.Video.FrameRate = {5, 1};
        profile.Audio.Bitrate = 64000;
        const auto output = *folder / "rendered.mp4";
        EXPECT_EQ(composition.renderToFile(LocalFile(output), profile, {}, {}), RenderFailure::None);
        return output;
    }

    // Made once for all cases: the upright pictures and the recording.
    static inline std::unique_ptr<test::TempDir> folder;
};

// Peak signal to noise of one plane in dB.
double psnr(const QByteArray& a, const QByteArray& b, qsizetype offset, qsizetype size)
{
    double squares = 0;
    for (qsizetype i = offset; i < offset + size; ++i) {
        const double d = double(std::uint8_t(a[i])) - std::uint8_t(b[i]);
        squares += d * d;
    }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(size) / squares);
}

TEST_P(MadeSlideTest, RendersAsFfmpegDecodesItOrIsRefused)
{
    const MadeSlide& kind = GetParam();
    for (const QStringList& command : kind.make) {
        ASSERT_NO_FATAL_FAILURE(run(command));
    }
    const auto slide = *folder / kind.fileName;
    if (kind.refusal != nullptr) {
        try {
            loadPicture(slide, PictureLayout::forFirstPicture(QSize(kUprightWidth, kUprightHeight)));
            FAIL() << "a broken slide loaded";
        } catch (const MediaError& e) {
            EXPECT_NE(std::string(e.what()).find(slide.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(kind.refusal), std::string::npos) << e.what();
        }
        return;
    }
    // The frame takes the size the first slide is shown at: upright.
    const QSize size(kUprightWidth, kUprightHeight);
    ASSERT_EQ(readPictureSize(slide), size);

    // What a viewer shows: ffmpeg's decode, turned, transparent parts on white.
    const QByteArray expected =
        yuvFrame({"-noautorotate", "-i", substituted(kind.reference), "-filter_complex",
                  QStringLiteral("[0]%1,format=rgba,split[a][b];[a]lutrgb=r=255:g=255:b=255:a=255[white];"
                                 "[white][b]overlay=format=rgb,scale=out_color_matrix=bt709:out_range=tv")
                      .arg(QLatin1String(kind.shown))});
    const QByteArray rendered = yuvFrame({"-i", QString::fromStdString(render(slide).string())});
    const qsizetype luma = qsizetype(size.width()) * size.height();
    ASSERT_EQ(expected.size(), luma * 3 / 2);
    ASSERT_EQ(rendered.size(), expected.size());
    // x264 and the conversions leave the luma above 38 dB, the colour above 28 (ffmpeg and libjpeg or
    // libwebp fill in subsampled colour each their own way); a wrong turn or mirror gives 8 to 12.
    EXPECT_GE(psnr(rendered, expected, 0, luma), 35) << "luma";
    EXPECT_GE(psnr(rendered, expected, luma, luma / 4), 26) << "blue difference";
    EXPECT_GE(psnr(rendered, expected, luma * 5 / 4, luma / 4), 26) << "red difference";
}

// Rows inflated a band at a time give the frame whole rows give, or the same refusal.
TEST_P(MadeSlideTest, InflatedInBandsAsWhole)
{
    const MadeSlide& kind = GetParam();
    for (const QStringList& command : kind.make) {
        ASSERT_NO_FATAL_FAILURE(run(command));
    }
    const auto slide = *folder / kind.fileName;
    const PictureLayout layout = PictureLayout::forFirstPicture(QSize(kUprightWidth, kUprightHeight));
    const auto loaded = [&](RowInflation inflation) -> std::variant<std::vector<Bytes>, std::string> {
        try {
            return planesOf(*loadPicture(slide, layout, inflation));
        } catch (const MediaError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(loaded(RowInflation::InBands), loaded(RowInflation::Whole));
}

// The slide ffmpeg writes with these options, `cut` bytes shorter.
std::vector<QStringList> cutShort(const QString& fileOptions, const QStringList& options, int cut)
{
    std::vector<QStringList> make = byFfmpeg(fileOptions, options);
    make.push_back({"truncate", "-s", QStringLiteral("-%1").arg(cut), "$slide"});
    return make;
}

// ffmpeg's filters that store the upright picture so that EXIF orientation 1..8 turns it back, and
// that turn ffmpeg's plain decode of such a file for showing.
constexpr const char* kStored[] = {
    "", "null", "hflip", "hflip,vflip", "vflip", "transpose=0", "transpose=2", "transpose=3", "transpose=1"};
constexpr const char* kShown[] = {
    "", "null", "hflip", "hflip,vflip", "vflip", "transpose=0", "transpose=1", "transpose=3", "transpose=2"};

MadeSlide jpegOriented(const char* name, int orientation)
{
    return {name, "slide.jpg", turnedAndTagged(kStored[orientation], orientation, {"-q:v", "2"}), kShown[orientation]};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MadeSlideTest,
    ::testing::Values(
        // PNG: every colour type and depth ffmpeg writes, ImageMagick's interlaced and packed palettes,
        // and pixel data that goes on past the picture, which libpng warns about and shows.
        MadeSlide{"PngRgb8", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "rgb24"})},
        MadeSlide{"PngRgb16", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "rgb48be"})},
        MadeSlide{"PngRgba8", "slide.png", byFfmpeg("$alpha", {"-pix_fmt", "rgba"})},
        MadeSlide{"PngRgba16", "slide.png", byFfmpeg("$alpha", {"-pix_fmt", "rgba64be"})},
        MadeSlide{"PngGrey1", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "monob"})},
        MadeSlide{"PngGrey8", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "gray"})},
        MadeSlide{"PngGrey16", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "gray16be"})},
        MadeSlide{"PngGreyAlpha8", "slide.png", byFfmpeg("$alpha", {"-pix_fmt", "ya8"})},
        MadeSlide{"PngGreyAlpha16", "slide.png", byFfmpeg("$alpha", {"-pix_fmt", "ya16be"})},
        MadeSlide{"PngPalette8", "slide.png", byFfmpeg("$upright", {"-pix_fmt", "pal8"})},
        MadeSlide{"PngPalette4",
                  "slide.png",
                  {{"/usr/bin/convert", "$upright", "-colors", "16", "-define", "png:bit-depth=4", "-define",
                    "png:color-type=3", "$slide"}}},
        MadeSlide{"PngPaletteTransparent",
                  "slide.png",
                  {{"/usr/bin/convert", "$alpha", "-channel", "A", "-threshold", "50%", "+channel", "-colors", "64",
                    "PNG8:$slide"}}},
        MadeSlide{"PngInterlaced", "slide.png", {{"/usr/bin/convert", "$upright", "-interlace", "PNG", "$slide"}}},
        MadeSlide{"PngInterlacedAlpha16",
                  "slide.png",
                  {{"/usr/bin/convert", "$alpha", "-depth", "16", "-interlace", "PNG", "PNG64:$slide"}}},
        MadeSlide{"PngRowsPastThePicture", "slide.png", pngWithMore("zlib.compress(raw + raw[:len(raw) // 4])"), "null",
                  "$upright"},
        MadeSlide{"PngBytesAfterTheStream", "slide.png", pngWithMore("zlib.compress(raw) + bytes(16)"), "null",
                  "$upright"},
        MadeSlide{"PngExifRotated90", "slide.png", turnedAndTagged(kStored[6], 6), kShown[6]},
        // JPEG: subsamplings, grey, progressive, CMYK as Adobe's programs write it, padding after the
        // end-of-image marker, and every EXIF orientation.
        MadeSlide{"JpegBaseline420", "slide.jpg", byFfmpeg("$upright", {"-pix_fmt", "yuvj420p", "-q:v", "2"})},
        MadeSlide{"JpegBaseline444", "slide.jpg", byFfmpeg("$upright", {"-pix_fmt", "yuvj444p", "-q:v", "2"})},
        MadeSlide{"JpegGrey", "slide.jpg", byFfmpeg("$upright", {"-pix_fmt", "gray", "-q:v", "2"})},
        MadeSlide{"JpegProgressive",
                  "slide.jpg",
                  {{"/usr/bin/convert", "$upright", "-quality", "95", "-interlace", "JPEG", "$slide"}}},
        MadeSlide{"JpegCmyk",
                  "slide.jpg",
                  {{"/usr/bin/convert", "$upright", "-quality", "95", "-colorspace", "CMYK", "$slide"}}},
        MadeSlide{"JpegPaddedAfterItsEnd",
                  "slide.jpg",
                  {ffmpeg({"-i", "$upright", "-q:v", "2", "$slide"}), {"truncate", "-s", "+5000", "$slide"}}},
        jpegOriented("JpegExif1AsStored", 1), jpegOriented("JpegExif2Mirrored", 2),
        jpegOriented("JpegExif3Rotated180", 3), jpegOriented("JpegExif4Flipped", 4),
        jpegOriented("JpegExif5Transposed", 5), jpegOriented("JpegExif6Rotated90", 6),
        jpegOriented("JpegExif7Transversed", 7), jpegOriented("JpegExif8Rotated270", 8),
        // WebP: lossy and lossless, each with and without transparency, animated, and turned by EXIF.
        MadeSlide{"WebpLossy", "slide.webp", byFfmpeg("$upright", {"-c:v", "libwebp", "-quality", "95"})},
        MadeSlide{"WebpLossyAlpha", "slide.webp", byFfmpeg("$alpha", {"-c:v", "libwebp", "-quality", "95"})},
        MadeSlide{"WebpLossless", "slide.webp", byFfmpeg("$upright", {"-c:v", "libwebp", "-lossless", "1"})},
        MadeSlide{"WebpLosslessAlpha", "slide.webp", byFfmpeg("$alpha", {"-c:v", "libwebp", "-lossless", "1"})},
        MadeSlide{"WebpAnimatedFirstFrame",
                  "slide.webp",
                  {ffmpeg({"-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=%1x%2:rate=5").arg(kUprightWidth).arg(kUprightHeight),
                           "-frames:v", "3", "-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0", "$slide"})},
                  "null",
                  "$upright"},
        MadeSlide{"WebpExifRotated270", "slide.webp",
                  turnedAndTagged(kStored[8], 8, {"-c:v", "libwebp", "-lossless", "1"}), kShown[8]},
        // GIF and BMP.
        MadeSlide{"Gif", "slide.gif", byFfmpeg("$upright", {})},
        MadeSlide{"GifAnimatedFirstFrame",
                  "slide.gif",
                  {ffmpeg({"-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=%1x%2:rate=5").arg(kUprightWidth).arg(kUprightHeight),
                           "-frames:v", "3", "$slide"})}},
        MadeSlide{"GifTransparent",
                  "slide.gif",
                  {{"/usr/bin/convert", "$alpha", "-channel", "A", "-threshold", "50%", "+channel", "$slide"}}},
        MadeSlide{"Bmp24", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "bgr24"})},
        MadeSlide{"Bmp16", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "rgb555le"})},
        MadeSlide{"Bmp8", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "pal8"})},
        MadeSlide{"Bmp8RunLength",
                  "slide.bmp",
                  {{"/usr/bin/convert", "$upright", "-colors", "200", "-compress", "RLE", "BMP3:$slide"}}},
        MadeSlide{"Bmp1", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "monob"})},
        MadeSlide{"Bmp4",
                  "slide.bmp",
                  {{"/usr/bin/convert", "$upright", "-colors", "16", "-type", "Palette", "BMP3:$slide"}}},
        MadeSlide{"Bmp565", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "rgb565le"})},
        MadeSlide{"Bmp32", "slide.bmp", byFfmpeg("$upright", {"-pix_fmt", "bgra"})},
        MadeSlide{"BmpOs2", "slide.bmp", {{"/usr/bin/convert", "$upright", "BMP2:$slide"}}},
        MadeSlide{"BmpV5Alpha", "slide.bmp", {{"/usr/bin/convert", "$alpha", "BMP:$slide"}}, "null", "$alpha"},
        MadeSlide{"BmpTopDown24", "slide.bmp", topDownBitmap("bgr24")},
        MadeSlide{"BmpTopDown8", "slide.bmp", topDownBitmap("pal8")},
        MadeSlide{"BmpTopDown32", "slide.bmp", topDownBitmap("bgra")},
        // AVIF and JPEG XL, made by their libraries' own encoders (ffmpeg reads neither file here, so the
        // expected picture is the one each was made from): lossless and lossy, deeper than 8 bits, with
        // transparency, and AVIF's rotation and mirror.
        MadeSlide{"AvifLossless", "slide.avif", {{"avifenc", "--lossless", "$upright", "$slide"}}, "null", "$upright"},
        MadeSlide{"AvifLossy420",
                  "slide.avif",
                  {{"avifenc", "-y", "420", "--min", "0", "--max", "8", "$upright", "$slide"}},
                  "null",
                  "$upright"},
        MadeSlide{"AvifTenBitAlpha",
                  "slide.avif",
                  {{"avifenc", "--lossless", "-d", "10", "$alpha", "$slide"}},
                  "null",
                  "$alpha"},
        MadeSlide{"AvifRotated90", "slide.avif", turnedAvif(kStored[6], {"--irot", "3"}), "null", "$upright"},
        MadeSlide{"AvifRotated270", "slide.avif", turnedAvif(kStored[8], {"--irot", "1"}), "null", "$upright"},
        MadeSlide{"AvifMirrored", "slide.avif", turnedAvif(kStored[2], {"--imir", "1"}), "null", "$upright"},
        MadeSlide{"AvifTransposed", "slide.avif", turnedAvif(kStored[5], {"--irot", "1", "--imir", "0"}), "null",
                  "$upright"},
        MadeSlide{
            "JxlLossless", "slide.jxl", {{"cjxl", "--quiet", "-d", "0", "$upright", "$slide"}}, "null", "$upright"},
        MadeSlide{
            "JxlLossy", "slide.jxl", {{"cjxl", "--quiet", "-d", "0.5", "$upright", "$slide"}}, "null", "$upright"},
        MadeSlide{"JxlSixteenBitAlpha",
                  "slide.jxl",
                  {ffmpeg({"-i", "$alpha", "-pix_fmt", "rgba64be", "$work.png"}),
                   {"cjxl", "--quiet", "-d", "0", "$work.png", "$slide"}},
                  "null",
                  "$alpha"},
        // Cut short or damaged: refused.
        refused("JpegCutShort", "slide.jpg", cutShort("$upright", {"-q:v", "2"}, 1000), "is cut short"),
        refused("JpegProgressiveCutShort", "slide.jpg",
                {{"/usr/bin/convert", "$upright", "-quality", "95", "-interlace", "JPEG", "$slide"},
                 {"truncate", "-s", "-1000", "$slide"}},
                "is cut short"),
        refused("JpegCutShortThenPadded", "slide.jpg",
                {ffmpeg({"-i", "$upright", "-q:v", "2", "$slide"}),
                 {"truncate", "-s", "-1000", "$slide"},
                 {"truncate", "-s", "+3000", "$slide"}},
                "is cut short"),
        refused("PngCutShort", "slide.png", cutShort("$upright", {"-pix_fmt", "rgb24"}, 1000), "ends inside a chunk"),
        refused("WebpCutShort", "slide.webp", cutShort("$upright", {"-c:v", "libwebp", "-lossless", "1"}, 500),
                "is damaged or cut short"),
        refused("GifCutShort", "slide.gif", cutShort("$upright", {}, 1000), "is cut short"),
        refused("BmpCutShort", "slide.bmp", cutShort("$upright", {"-pix_fmt", "bgr24"}, 1000), "is cut short"),
        refused("AvifCutShort", "slide.avif",
                {{"avifenc", "--lossless", "$upright", "$slide"}, {"truncate", "-s", "-500", "$slide"}},
                "is damaged or cut short"),
        refused("JxlCutShort", "slide.jxl",
                {{"cjxl", "--quiet", "-d", "0", "$upright", "$slide"}, {"truncate", "-s", "-500", "$slide"}},
                "is damaged or cut short"),
        refused("NoImage", "zeros.png", {{"truncate", "-s", "3000", "$slide"}}, "is not an image this program reads")),
    [](const auto& generated) { return std::string(generated.param.name); });

// A later slide is turned before it is fitted into the first one's frame: a portrait photo stored on its
// side (as phones store it) stands upright between black bars.
TEST_F(MadeSlideTest, ALaterTurnedSlideIsFittedUpright)
{
    // Stored on its side: red on the left, blue on the right; a quarter turn clockwise puts red on top.
    QImage stored(60, 40, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter(&stored).fillRect(0, 0, 30, 40, Qt::red);
    const auto slide = *folder / "portrait.jpg";
    ASSERT_TRUE(stored.save(QString::fromStdString(slide.string()), nullptr, 95));
    const test::ProcessResult tagged = test::runProcess(
        "exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", QString::fromStdString(slide.string())});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();
    ASSERT_EQ(readPictureSize(slide), QSize(40, 60));

    const av::Frame frame = loadPicture(slide, PictureLayout::forFirstPicture(QSize(96, 64)));
    const auto luma = [&](int x, int y) { return int(frame->data[0][y * frame->linesize[0] + x]); };
    const auto redDifference = [&](int x, int y) { return int(frame->data[2][y / 2 * frame->linesize[2] + x / 2]); };
    EXPECT_EQ(luma(2, 32), 16) << "a black bar on the left";
    EXPECT_EQ(luma(93, 32), 16) << "a black bar on the right";
    EXPECT_GT(redDifference(48, 8), 200) << "red on top";
    EXPECT_LT(redDifference(48, 56), 128) << "blue below";
}

} // namespace
} // namespace tessaly
