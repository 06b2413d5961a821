// A slide's way to its yuv420p frame, against the libraries it used to take: PNGs of every kind, written
// by libpng, decode to what Qt's reader shows; damaged ones fail naming the file; the colour conversion
// gives swscale's output to the bit; and whole slides, PNG or JPEG, load as they did before.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <QImageReader>
#include <QPainter>

#include <libdeflate.h>
#include <png.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/core/Error.h"
#include "platform/media/LibAv.h"
#include "platform/media/PictureConversion.h"
#include "platform/media/PngDecoding.h"
#include "platform/media/SlidePicture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const std::filesystem::path& path)
{
    // Stream buffer iterators hand over every byte, whitespace included. A file that cannot be
    // opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // The stream is flushed and closed on return, so a reader called next finds the whole file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the renderer showed before it had its own PNG decoder: Qt's reading, transparency on white.
QImage readWithQt(const std::filesystem::path& path)
{
    const QImage image = QImageReader(QString::fromStdString(path.string())).read();
    // Grey, indexed and 16-bit readings all become 32-bit pixels here, the format that the
    // decoder's pictures are compared in.
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    // Drawing over the white ground blends each pixel by its alpha: a fully transparent one stays
    // white, an opaque one keeps its colour.
    painter.drawImage(0, 0, image);
    return flat;
}

struct Difference {
    int largest = 0; // in any channel
    int pixels = 0;
};

// Both pictures must have the same size, as only the sides of `a` are walked. Alpha is left out. A
// pixel of (10, 20, 30) against (11, 20, 28) raises `largest` to 2 and counts as one differing
// pixel, however many of its channels differ.
Difference differenceOf(const QImage& a, const QImage& b)
{
    Difference difference;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int largest = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                          std::abs(qBlue(p) - qBlue(q))});
            difference.largest = std::max(difference.largest, largest);
            difference.pixels += largest != 0;
        }
    }
    return difference;
}

// --- PNGs written by libpng -------------------------------------------------------------------------

struct PngCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits and underscores.
    const char* name;
    int width, height;
    int colourType; // PNG_COLOR_TYPE_*
    int depth;
    bool interlaced = false;
    bool transparency = false; // tRNS: palette alphas, or the colour of the first pixel
    // A single filter forces that type on the rows; with several allowed, libpng chooses for each
    // row.
    int filters = PNG_ALL_FILTERS;
    int paletteEntries = 0; // for indexed pictures; fewer than 2^depth leaves indices past the end
};

// Counts stored samples, not colours: an indexed pixel is one index, whatever its palette holds.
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
        // 16-bit samples are stored high byte first, so bytes 0x12 0x34 give 0x1234. Below 8 bits
        // the first pixel sits in the top bits of the byte: at depth 4, 0xA7 gives 10.
        samples.push_back(depth == 16 ? unsigned(row[std::size_t(2 * c)]) << 8 | row[std::size_t(2 * c + 1)]
                          : depth == 8 ? row[std::size_t(c)]
                                       : unsigned(row[0] >> (8 - depth)) & ((1u << depth) - 1));
    }
    return samples;
}

Bytes writePng(const PngCase& kind)
{
    // The seed comes from size, colour type and depth alone. The same kind gives the same samples
    // on each run, and two kinds that differ only in transparency, filter or interlacing share
    // their samples, which the test of the 16-bit transparent colour relies on.
    std::mt19937 random(std::uint32_t(kind.width * 131 + kind.height * 7 + kind.colourType * 3 + kind.depth));
    const auto bitsPerPixel = std::size_t(channelsOf(kind.colourType) * kind.depth);
    // Rows end on a whole byte: 37 pixels of 1 bit take 5 bytes, with three bits unused.
    const std::size_t rowBytes = (std::size_t(kind.width) * bitsPerPixel + 7) / 8;
    // Noise, flat runs and ramps, so that every filter type has something to do.
    std::vector<Bytes> rows(std::size_t(kind.height), Bytes(rowBytes));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Rows repeat in threes: noise, a ramp that climbs by 7 and wraps at 256, and a copy
            // of the row above, which the Up filter reduces to zeros. The copy starts at row 2, so
            // there is always a row above it.
            rows[y][i] = y % 3 == 0   ? std::uint8_t(random())
                         : y % 3 == 1 ? std::uint8_t(i * 7 + y * 3)
                                      : rows[y - 1][i];
        }
    }

    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
    // The structs are freed and the caller gets an empty file along with the test failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.name;
        return {};
    }
    // libpng delivers the file in pieces, which are appended to `file` through the pointer
    // registered with them. The lambda captures nothing, as only then does it convert to the plain
    // function pointer that libpng takes.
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
    // The colours are drawn after the rows, so the number of palette entries has no influence on
    // the indices in the picture. For other colour types the palette stays empty.
    std::vector<png_color> palette(std::size_t(kind.paletteEntries));
    std::vector<png_byte> alphas;
    for (png_color& colour : palette) {
        colour = {png_byte(random()), png_byte(random()), png_byte(random())};
    }
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (kind.transparency) {
            // Both ends, their neighbours and the middle of the alpha range. PNG treats palette
            // entries without a tRNS value as opaque, and allows no more values than the palette
            // has entries, hence the cut for small palettes.
            alphas = {0, 255, 128, 1, 254};
            alphas.resize(std::min(alphas.size(), palette.size()));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    } else if (kind.transparency) {
        // Grey and RGB pictures name one transparent colour instead of a table. Taking it from the
        // first pixel ensures that at least one pixel matches. Kinds with an alpha channel must
        // not ask for this, since PNG forbids tRNS there.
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
    // Takes all rows at once and, for an interlaced picture, goes over them for each Adam7 pass
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

class PngDecodingTest : public ::testing::TestWithParam<PngCase> {
protected:
    // GoogleTest builds a new fixture for each test, so kinds that write the same file name do not
    // share this object.
    test::TempDir dir;
};

// One file written by libpng goes through both readers, and the results are compared pixel by
// pixel. The two format and size checks are assertions because the comparison makes sense only
// when they hold.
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
    // Only blended pictures of up to 8 bits get this allowance; opaque ones and all 16-bit ones
    // must match exactly.
    if ((kind.transparency || kind.colourType & PNG_COLOR_MASK_ALPHA) && kind.depth < 16) {
        // Both round a blend onto white to the nearest value, but Qt's vector code for 8-bit pictures
        // takes a shortcut for a few sums.
        EXPECT_LE(difference.largest, 1);
        // At most one pixel in fifty may be off: 61 of the 3072 in a 64x48 picture, 8 of the 407
        // in a 37x11 one.
        EXPECT_LE(difference.pixels, kind.width * kind.height / 50);
    } else {
        EXPECT_EQ(difference.pixels, 0);
    }
}

// The sizes are chosen for their edges. A width of 37 ends inside a byte at 1, 2 and 4 bits, and a
// single interlaced pixel leaves six of the seven Adam7 passes empty. With 200 palette entries at
// 8 bits, indices 200 to 255 point past the table.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngDecodingTest,
    ::testing::Values(PngCase{"Rgb8", 64, 48, PNG_COLOR_TYPE_RGB, 8},
                      PngCase{"Rgb8Sub", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_SUB},
                      PngCase{"Rgb8Up", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_UP},
                      PngCase{"Rgb8Average", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_AVG},
                      PngCase{"Rgb8Paeth", 33, 17, PNG_COLOR_TYPE_RGB, 8, false, false, PNG_FILTER_PAETH},
                      PngCase{"Rgb8Transparent", 40, 30, PNG_COLOR_TYPE_RGB, 8, false, true},
                      PngCase{"Rgb8Interlaced", 33, 17, PNG_COLOR_TYPE_RGB, 8, true},
                      PngCase{"OnePixelInterlaced", 1, 1, PNG_COLOR_TYPE_RGB, 8, true},
                      PngCase{"Rgb16", 31, 9, PNG_COLOR_TYPE_RGB, 16},
                      PngCase{"Rgba8", 64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8},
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
                      PngCase{"Palette4TransparentInterlaced", 37, 11, PNG_COLOR_TYPE_PALETTE, 4, true, true,
                              PNG_ALL_FILTERS, 16},
                      PngCase{"Palette8ShortTable", 40, 30, PNG_COLOR_TYPE_PALETTE, 8, false, false, PNG_ALL_FILTERS,
                              200},
                      PngCase{"Palette8ShortTableTransparent", 40, 30, PNG_COLOR_TYPE_PALETTE, 8, false, true,
                              PNG_ALL_FILTERS, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt's reader mixes up the channels of such a picture; the colour that tRNS names is transparent.
TEST(PngDecoding, TheTransparentColourOfA16BitRgbPictureShowsWhite)
{
    test::TempDir dir;
    const PngCase plain{"Rgb16", 6, 6, PNG_COLOR_TYPE_RGB, 16};
    PngCase transparent = plain;
    transparent.transparency = true; // the first pixel's colour, which no other pixel has
    writeBytes(dir / "plain.png", writePng(plain));
    writeBytes(dir / "transparent.png", writePng(transparent));

    // The two files hold the same samples, so Qt's reading of the plain one, with the first pixel
    // turned white, is what the transparent one has to show.
    QImage expected = readWithQt(dir / "plain.png");
    expected.setPixel(0, 0, qRgb(255, 255, 255));
    const Bytes file = readBytes(dir / "transparent.png");
    EXPECT_EQ(PngImage(file, dir / "transparent.png").decode(), expected);
}

// --- Damaged PNGs ----------------------------------------------------------------------------------

struct Chunk {
    // Length and CRC are not kept, because fileOf works them out again. A chunk changed in this
    // form therefore still passes the CRC check, and a test reaches the fault it is after.
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    // Starts after the 8-byte signature. Each chunk has 12 bytes around its data: length, type and
    // CRC. An IHDR of 13 bytes at offset 8 puts the next chunk at 33. The lengths are taken at
    // their word, so the input must be an intact file.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                          Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// PNG stores numbers with the high byte first: 13 becomes 0, 0, 0, 13.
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
        // The CRC covers the type and the data but not the length, so those two are joined before
        // it is computed.
        Bytes typed(chunk.type.begin(), chunk.type.end());
        typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        appendBigEndian(png, libdeflate_crc32(0, typed.data(), typed.size()));
    }
    return png;
}

// `size` must be the exact inflated length: with a null pointer for the actual size, libdeflate
// reports an error when the output is shorter as well as when it does not fit.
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
    // The buffer starts at the largest size the result can have, so compression cannot run out of
    // room, and is then cut to the bytes written.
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
    // Leaves the header at index 0, the pixel data at 1 and the end at 2. The damage below is done
    // by these positions.
    std::erase_if(chunks, [](const Chunk& c) { return c.type != "IHDR" && c.type != "IDAT" && c.type != "IEND"; });
    return chunks;
}

// The plain picture with its pixel data, inflated, changed by `change`.
std::vector<Chunk> withPixelData(const std::function<void(Bytes&)>& change)
{
    std::vector<Chunk> chunks = plainPicture();
    // The inflated data is 196 bytes: four rows of one filter byte and 48 colour bytes.
    Bytes raw = inflated(chunks[1].data, kRawSize);
    change(raw);
    // Deflating again gives the stream a matching Adler-32, so the change itself is the only thing
    // wrong with the picture.
    chunks[1].data = deflated(raw);
    return chunks;
}

struct DamagedPng {
    const char* name;
    // A function, so that the file is built while its test runs and a failure of libpng counts
    // against that test.
    std::function<Bytes()> file;
    // A part of the expected error text, not the whole of it.
    const char* message;
};

class DamagedPngTest : public ::testing::TestWithParam<DamagedPng> {};

TEST_P(DamagedPngTest, FailsNamingTheFile)
{
    test::TempDir dir;
    // The extension does not say PNG, so the messages expected below can only come if the content
    // is what marks the file as one.
    const auto path = dir / "s7.img";
    writeBytes(path, GetParam().file());
    try {
        // Loading must throw a MediaError: returning normally runs into FAIL, and an exception of
        // another type is not caught here and fails the test too.
        loadPicture(path, PictureLayout::forFirstPicture(QSize(16, 4)));
        FAIL() << "a damaged PNG loaded";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("s7.img"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Each case breaks one thing and keeps the rest valid, so that the message can be tied to that
// fault. In the inflated data byte 0 is the first row's filter type, for which PNG defines 0 to 4.
// Dropping or adding one byte gives 195 or 197 where the header calls for 196.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedPngTest,
    ::testing::Values(
        DamagedPng{"PixelDataFailsItsCrc",
                   [] {
                       Bytes file = fileOf(plainPicture());
                       // The file ends with 12 bytes of IEND, preceded by the 4 of the IDAT
                       // chunk's CRC, so this offset lands in the compressed data, 14 bytes from
                       // its end.
                       file[file.size() - 30] ^= 0x55; // inside the IDAT chunk, its CRC left as it was
                       return file;
                   },
                   "IDAT chunk fails its CRC check"},
        DamagedPng{"PixelDataFailsItsAdler32",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       // A zlib stream closes with its Adler-32, so the last byte of the data
                       // belongs to that checksum.
                       chunks[1].data.back() ^= 1; // the stream's checksum, under a correct CRC
                       return fileOf(chunks);
                   },
                   "does not inflate"},
        DamagedPng{"FileCutOffInThePixelData",
                   [] {
                       Bytes file = fileOf(plainPicture());
                       // Takes away IEND, the CRC of IDAT and the last four bytes of its data, so
                       // the length that IDAT states now reaches past the end of the file.
                       file.resize(file.size() - 20);
                       return file;
                   },
                   "ends inside a chunk"},
        DamagedPng{"UnknownFilterType", [] { return fileOf(withPixelData([](Bytes& raw) { raw[0] = 5; })); },
                   "unknown filter type 5"},
        DamagedPng{"TooLittlePixelData", [] { return fileOf(withPixelData([](Bytes& raw) { raw.pop_back(); })); },
                   "ends early"},
        DamagedPng{"TooMuchPixelData", [] { return fileOf(withPixelData([](Bytes& raw) { raw.push_back(0); })); },
                   "more pixel data than its size"},
        DamagedPng{"NoPixelData",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       // The header is followed directly by IEND.
                       chunks.erase(chunks.begin() + 1);
                       return fileOf(chunks);
                   },
                   "no pixel data"},
        DamagedPng{"IndexedWithoutPalette",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       chunks[0].data[9] = PNG_COLOR_TYPE_PALETTE; // 8-bit indices, 16 bytes a row: less data
                       // Four rows of a filter byte and 16 indices make 68 bytes, the right amount
                       // for the changed header. Otherwise the wrong amount of data would be a
                       // second fault beside the missing palette.
                       chunks[1].data = deflated(Bytes(4 * 17));
                       return fileOf(chunks);
                   },
                   "palette is missing"},
        DamagedPng{"UnknownCriticalChunk",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       // A capital first letter marks a chunk as critical: a decoder may skip
                       // unknown chunks only when that letter is small.
                       chunks.insert(chunks.begin() + 1, Chunk{"QXYZ", {1, 2, 3}});
                       return fileOf(chunks);
                   },
                   "QXYZ chunk"},
        DamagedPng{"ImpossibleHeader",
                   [] {
                       std::vector<Chunk> chunks = plainPicture();
                       // Byte 8 of the header follows the 4-byte width and height and holds the
                       // bit depth, for which PNG knows only 1, 2, 4, 8 and 16.
                       chunks[0].data[8] = 3; // 3 bits per sample
                       return fileOf(chunks);
                   },
                   "header describes no valid picture"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlidePicture, RefusesAnOversizedPngFromItsHeader)
{
    test::TempDir dir;
    const auto path = dir / "huge.png";
    std::vector<Chunk> chunks = plainPicture();
    // The width bytes 0, 0, 0, 16 become 0, 1, 0, 16, which is 65536 + 16. As the pixel data would
    // be far too short for that, a message about the size shows that the header was judged first.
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
    // av_frame_get_buffer works out the planes from format and sides, so these must be set before
    // it. With alignment 0 FFmpeg chooses the row length, which may be longer than the width.
    av::Frame frame = av::allocFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// yuv420p has one chroma sample for each 2x2 block, so odd sides grow by one: 641x361 becomes
// 642x362, while even sides stay as they are.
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
        // A row past the bottom takes the last real row again.
        const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(std::min(y, picture.height() - 1)));
        std::copy(source, source + picture.width(), line);
        // Fills the added column with the last real pixel. For an even width it writes the value
        // that is already there.
        line[frameSize.width() - 1] = source[picture.width() - 1];
    }
    av::Frame frame = yuvFrame(frameSize);
    // Format_RGB32 is a 32-bit word, which lies in memory as blue, green, red, alpha on a
    // little-endian machine, hence BGRA.
    SwsContext* scaler = sws_getContext(frameSize.width(), frameSize.height(), AV_PIX_FMT_BGRA, frameSize.width(),
                                        frameSize.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND,
                                        nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full range in, limited range out, both with the BT.709 matrix; the remaining values leave
    // brightness, contrast and saturation alone.
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* const planes[] = {padded.constBits()};
    const int strides[] = {int(padded.bytesPerLine())};
    sws_scale(scaler, planes, strides, 0, frameSize.height(), frame->data, frame->linesize);
    sws_freeContext(scaler);
    return frame;
}

// Copies only the visible part of each row, so the padding at the row ends, whose content means
// nothing, cannot make equal frames differ. The chroma planes are half as wide and high, which
// requires even sides.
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
    // Run inside the test, so the large pictures exist only while their own test needs them.
    std::function<QImage()> make;
};

// Calls `colour` row by row from left to right, an order that matters for a function with a state,
// such as the noise below.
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
    // First the picture as 32-bit words, then the same pixels as packed bytes; both have to give
    // the expected planes exactly.
    convertToYuv420(RgbPixels::of(picture), *fromWords);
    EXPECT_EQ(planesOf(*fromWords), expected);

    const QImage bytes = picture.convertToFormat(QImage::Format_RGB888); // red, green, blue bytes
    av::Frame fromBytes = yuvFrame(evenSize(picture.size()));
    // The row length is passed separately because QImage pads it: 257 pixels are 771 bytes in a
    // row of 772.
    convertToYuv420({bytes.constBits(), bytes.bytesPerLine(), bytes.width(), bytes.height(), RgbPixels::Layout::Rgb24},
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
                        // 641 columns do not divide evenly among 8 bars. The first covers columns
                        // 0 to 80 and the second starts at 81, so the border falls inside a pair
                        // of columns that share one chroma sample.
                        return painted({641, 361}, [](int x, int) { return 0xff000000u | bars[x * 8 / 641]; });
                    }},
        TestPicture{"EveryGreyOddSize",
                    [] { return painted({257, 7}, [](int x, int) { return qRgb(x & 255, x & 255, x & 255); }); }},
        TestPicture{"Noise",
                    [] {
                        // A fixed seed gives the same noise on each run, so a failure can be
                        // repeated.
                        std::mt19937 random(7);
                        return painted({66, 47}, [&](int, int) { return 0xff000000u | (random() & 0xffffff); });
                    }},
        TestPicture{"EveryColour",
                    [] {
                        // 4096 times 4096 is 2^24: with y in the upper 12 bits and x in the lower
                        // 12, each 24-bit colour appears exactly once.
                        return painted({4096, 4096}, [](int x, int y) { return 0xff000000u | QRgb(y << 12 | x); });
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColourConversion, BlackWhiteAndGreysAreExact)
{
    // In limited range black is luma 16 and white 235, and a colour without any tint has 128 in
    // both chroma planes.
    for (const auto& [colour, luma] : {std::pair{qRgb(0, 0, 0), 16}, std::pair{qRgb(255, 255, 255), 235}}) {
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(colour);
        av::Frame frame = yuvFrame(picture.size());
        convertToYuv420(RgbPixels::of(picture), *frame);
        const std::vector<Bytes> planes = planesOf(*frame);
        // A 20x10 picture has 200 luma samples and 10x5 = 50 in each chroma plane.
        EXPECT_EQ(planes[0], Bytes(200, std::uint8_t(luma)));
        EXPECT_EQ(planes[1], Bytes(50, 128));
        EXPECT_EQ(planes[2], Bytes(50, 128));
    }
    av::Frame greys = yuvFrame({256, 8});
    // Each column has its own grey, so every chroma sample averages two different ones and must
    // still come out neutral. The painted picture is a temporary that lives until the conversion
    // has returned.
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
    // Skipped kinds are covered by the comparison with Qt's reader alone.
    if (kind.interlaced) {
        GTEST_SKIP() << "an interlaced picture is decoded whole";
    }
    const auto path = dir / "slide.png";
    writeBytes(path, writePng(kind));
    const Bytes file = readBytes(path);
    const PngImage png(file, path);
    const QImage whole = png.decode();
    const PngImage::Rows rows = png.decodeRows();
    // Exactly one row long, so the widening has to stop at the last pixel, also where a vector
    // loop would handle several at once.
    std::vector<QRgb> line(std::size_t(kind.width));
    for (int y = 0; y < kind.height; ++y) {
        const std::uint8_t* bytes = rows.pixels.firstLine + std::ptrdiff_t(y) * rows.pixels.stride;
        // Plain RGB bytes have a shared conversion function; any other layout brings its own
        // `widen`, which takes a row and fills in the 32-bit pixels.
        if (rows.pixels.layout == RgbPixels::Layout::Rgb24) {
            rgb24ToRgb32(bytes, line.size(), line.data());
        } else {
            ASSERT_EQ(rows.pixels.layout, RgbPixels::Layout::Other);
            rows.pixels.widen(bytes, line.data());
        }
        const auto* expected = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
        // Whole words are compared, so the unused top byte has to match as well. The assertion
        // ends the test at the first wrong row and names it.
        ASSERT_TRUE(std::equal(line.begin(), line.end(), expected)) << "row " << y;
    }
}

// 16-bit pictures wide enough for many rounds of the vector loops, and each converted to the frame
// through its rows gives what converting the decoded picture gives.
TEST(PngRows, SixteenBitSlidesConvertAsTheirDecodedPicture)
{
    test::TempDir dir;
    for (const PngCase& kind : {PngCase{"Rgb16", 203, 12, PNG_COLOR_TYPE_RGB, 16},
                                PngCase{"Rgba16", 203, 12, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, PNG_FILTER_PAETH},
                                PngCase{"GreyAlpha16", 203, 12, PNG_COLOR_TYPE_GRAY_ALPHA, 16}}) {
        const auto path = dir / (std::string(kind.name) + ".png");
        writeBytes(path, writePng(kind));
        // The route a slide takes in the program, from the file to the frame; the rest of the loop
        // builds the same frame from the fully decoded picture.
        const av::Frame frame = loadPicture(path, PictureLayout::forFirstPicture(QSize(kind.width, kind.height)));
        const Bytes file = readBytes(path);
        const QImage whole = PngImage(file, path).decode();
        av::Frame expected = av::allocFrame();
        expected->format = AV_PIX_FMT_YUV420P;
        // The sides are taken from the loaded frame, so the planes have equal lengths and a
        // mismatch lies in the pixels.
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
    // The extension decides the file format in which Qt saves the picture.
    const char* fileName;
    // The pixel format before saving decides the kind of file: 64-bit pixels make a PNG with
    // 16-bit samples, 8-bit grey a JPEG with one channel.
    QImage::Format format;
};

class SlideLoadingTest : public ::testing::TestWithParam<SlideFile> {};

// Qt still reads what is not PNG; an odd size still gets its edge repeated.
TEST_P(SlideLoadingTest, GivesTheFrameOfQtsPictureThroughSwscale)
{
    test::TempDir dir;
    const auto path = dir / GetParam().fileName;
    // Both sides are odd, so a column and a row have to be added. The largest x is 160 and y * 2
    // ends at 180, so only the blue product needs the mask.
    const QImage picture = painted({161, 91}, [](int x, int y) { return qRgb(x, y * 2, (x * y) & 255); });
    ASSERT_TRUE(picture.convertToFormat(GetParam().format).save(QString::fromStdString(path.string())));

    const av::Frame frame = loadPicture(path, PictureLayout::forFirstPicture(picture.size()));
    // The expectation starts from the saved file and not from `picture`, because JPEG does not
    // keep the pixels exactly.
    EXPECT_EQ(planesOf(*frame), planesOf(*convertedBySwscale(readWithQt(path))));
}

INSTANTIATE_TEST_SUITE_P(Files, SlideLoadingTest,
                         ::testing::Values(SlideFile{"Png", "slide.png", QImage::Format_RGB32},
                                           SlideFile{"Png16Bit", "slide.png", QImage::Format_RGBX64},
                                           SlideFile{"Jpeg", "slide.jpg", QImage::Format_RGB32},
                                           SlideFile{"GreyJpeg", "slide.jpg", QImage::Format_Grayscale8}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaly
