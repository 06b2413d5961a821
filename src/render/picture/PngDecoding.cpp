#include "render/picture/PngDecoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "render/picture/PixelLoops.h"

namespace tessaly {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

enum ColourType { kGrey = 0, kTruecolour = 2, kIndexed = 3, kGreyAlpha = 4, kTruecolourAlpha = 6 };

// Far above any picture the callers take, low enough that no size computed below can overflow.
constexpr qint64 kMaxDecodedPixels = qint64{1} << 30;

[[noreturn]] void damaged(const std::filesystem::path& path, const QString& what)
{
    throw MediaError(QStringLiteral("the PNG image %1 is damaged: %2").arg(pathText(path), what));
}

[[noreturn]] void outOfMemory(const std::filesystem::path& path)
{
    throw MediaError(QStringLiteral("no memory to decode the image %1").arg(pathText(path)));
}

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case kGrey:
    case kIndexed:
        return 1;
    case kGreyAlpha:
        return 2;
    case kTruecolour:
        return 3;
    case kTruecolourAlpha:
        return 4;
    default:
        return 0;
    }
}

bool validDepth(int colourType, int depth)
{
    switch (colourType) {
    case kGrey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kIndexed:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return depth == 8 || depth == 16;
    }
}

struct Chunk {
    std::string_view type;
    std::span<const std::uint8_t> data;
    // Lower case first letter: a reader may ignore the chunk.
    bool ancillary() const { return (type[0] & 0x20) != 0; }
};

// The chunks after the signature, in file order. The CRC is checked on demand, for the chunks used.
class ChunkReader {
public:
    ChunkReader(std::span<const std::uint8_t> file, const std::filesystem::path& path) : file_(file), path_(path) {}

    std::optional<Chunk> next()
    {
        if (offset_ == file_.size()) {
            return std::nullopt;
        }
        if (file_.size() - offset_ < 12) {
            damaged(path_, QStringLiteral("the file ends inside a chunk"));
        }
        const std::uint8_t* start = file_.data() + offset_;
        const std::uint32_t length = bigEndian32(start);
        if (length > 0x7fffffffu || file_.size() - offset_ - 12 < length) {
            damaged(path_, QStringLiteral("the file ends inside a chunk"));
        }
        offset_ += 12 + std::size_t{length};
        return Chunk{std::string_view(reinterpret_cast<const char*>(start + 4), 4), {start + 8, length}};
    }

    bool crcMatches(const Chunk& chunk) const
    {
        // The CRC covers the type and the data, and follows them.
        const std::uint8_t* typeStart = chunk.data.data() - 4;
        const std::uint32_t stored = bigEndian32(chunk.data.data() + chunk.data.size());
        return libdeflate_crc32(0, typeStart, chunk.data.size() + 4) == stored;
    }

    void checkCrc(const Chunk& chunk) const
    {
        if (!crcMatches(chunk)) {
            damaged(path_, QStringLiteral("its %1 chunk fails its CRC check").arg(QLatin1String(chunk.type.data(), 4)));
        }
    }

private:
    std::span<const std::uint8_t> file_;
    const std::filesystem::path& path_;
    std::size_t offset_ = kSignature.size();
};

// Where one Adam7 pass (or the whole picture) takes its pixels from.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr Pass kWholePicture{0, 0, 1, 1};
constexpr std::array<Pass, 7> kAdam7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

std::span<const Pass> passesOf(bool interlaced)
{
    return interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(&kWholePicture, 1);
}

struct PassSize {
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0; // without the filter byte
};

PassSize sizeOf(const Pass& pass, int width, int height, int bitsPerPixel)
{
    PassSize size;
    size.width = (width - pass.x0 + pass.dx - 1) / pass.dx;
    size.height = (height - pass.y0 + pass.dy - 1) / pass.dy;
    if (size.width <= 0 || size.height <= 0) {
        return {};
    }
    size.rowBytes = (std::size_t(size.width) * std::size_t(bitsPerPixel) + 7) / 8;
    return size;
}

int paeth(int left, int above, int aboveLeft)
{
    const int toLeft = std::abs(above - aboveLeft); // |estimate - left|, the estimate being left + above - aboveLeft
    const int toAbove = std::abs(left - aboveLeft);
    const int toAboveLeft = std::abs(left + above - 2 * aboveLeft);
    const int nearer = toAbove <= toAboveLeft ? above : aboveLeft;
    return toLeft <= toAbove && toLeft <= toAboveLeft ? left : nearer;
}

// Undoes one row's filter in place; `prior` is the row above after its own unfiltering (zeros for the
// first row) and `step` the bytes of one pixel, at least 1. A step known when compiling lets the
// compiler keep the pixel to the left in registers, so the common pixel sizes get their own copy.
template <class Step>
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size, Step step)
{
    const std::size_t first = std::min<std::size_t>(step, size);
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = step; i < size; ++i) {
            row[i] = std::uint8_t(row[i] + row[i - step]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < size; ++i) {
            row[i] = std::uint8_t(row[i] + prior[i]);
        }
        return true;
    case 3:
        for (std::size_t i = 0; i < first; ++i) {
            row[i] = std::uint8_t(row[i] + (prior[i] >> 1));
        }
        for (std::size_t i = step; i < size; ++i) {
            row[i] = std::uint8_t(row[i] + ((row[i - step] + prior[i]) >> 1));
        }
        return true;
    case 4:
        for (std::size_t i = 0; i < first; ++i) {
            row[i] = std::uint8_t(row[i] + prior[i]);
        }
        for (std::size_t i = step; i < size; ++i) {
            row[i] = std::uint8_t(row[i] + paeth(row[i - step], prior[i], prior[i - step]));
        }
        return true;
    default:
        return false;
    }
}

bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::size_t step)
{
    switch (step) {
    case 1:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 1>());
    case 2:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 2>());
    case 3:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 3>());
    case 4:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 4>());
    case 6:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 6>());
    case 8:
        return unfilter(filter, row, prior, size, std::integral_constant<std::size_t, 8>());
    default:
        return unfilter<std::size_t>(filter, row, prior, size, step);
    }
}

QRgb opaque(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return 0xff000000u | red << 16 | green << 8 | blue;
}

// y / 255 for y up to 255 * 255 + 127, and y / 65535 for y up to 65535 * 65535 + 32767, without dividing
// (checked for every such y): the compiler vectorises these, and the loops below run once per sample.
std::uint32_t over255(std::uint32_t y)
{
    return (y + (y >> 8) + 1) >> 8;
}
std::uint32_t over65535(std::uint32_t y)
{
    return (y + (y >> 16) + 1) >> 16;
}

// A sample shown with coverage `alpha` over white; both rounded, as QPainter does.
std::uint32_t onWhite(std::uint32_t value, std::uint32_t alpha)
{
    return over255(value * alpha + 127) + 255 - alpha;
}

QRgb onWhite(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha)
{
    return opaque(onWhite(red, alpha), onWhite(green, alpha), onWhite(blue, alpha));
}

// 16-bit samples are rounded to the nearest 8-bit value, no dithering: the encoder would spend bits on it.
std::uint32_t to8Bits(std::uint32_t sample16)
{
    return over65535(sample16 * 255u + 32767u);
}

// QPainter weighs 16-bit samples by their alpha at full precision and rounds that, and the alpha, to
// 8 bits before blending.
std::uint32_t onWhite16(std::uint32_t value, std::uint32_t alpha)
{
    return to8Bits(over65535(value * alpha + 32767u)) + 255 - to8Bits(alpha);
}

std::uint32_t sample16(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 8 | bytes[1];
}

// Sample `index` of a row of `depth`-bit samples, packed from the most significant bit.
unsigned sampleAt(const std::uint8_t* row, std::size_t index, int depth)
{
    switch (depth) {
    case 16:
        return sample16(row + 2 * index);
    case 8:
        return row[index];
    default: {
        const std::size_t bit = index * std::size_t(depth);
        return (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
    }
    }
}

#if defined(__x86_64__)
// 16-bit samples with the compiler's own vectorising: it does not see through the big-endian samples of
// six- and eight-byte pixels, and these loops are most of a 16-bit slide's decoding. Eight pixels at a
// time, in 32-bit lanes; each returns how many pixels it did and leaves the rest to the loops below.
namespace avx2 {

__attribute__((target("avx2"))) __m256i over65535(__m256i y)
{
    const __m256i one = _mm256_set1_epi32(1);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(y, _mm256_srli_epi32(y, 16)), one), 16);
}

__attribute__((target("avx2"))) __m256i to8Bits(__m256i sample16)
{
    const __m256i scaled = _mm256_sub_epi32(_mm256_slli_epi32(sample16, 8), sample16); // * 255
    return over65535(_mm256_add_epi32(scaled, _mm256_set1_epi32(32767)));
}

// Lanes of red, green, blue and alpha (four per pixel) to the alpha-weighted 8-bit values over white.
__attribute__((target("avx2"))) __m256i onWhite16(__m256i samples)
{
    const __m256i alpha = _mm256_shuffle_epi32(samples, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256i weighted = over65535(_mm256_add_epi32(_mm256_mullo_epi32(samples, alpha), _mm256_set1_epi32(32767)));
    return _mm256_sub_epi32(_mm256_add_epi32(to8Bits(weighted), _mm256_set1_epi32(255)), to8Bits(alpha));
}

// Eight pixels of four 8-bit values in 16-bit lanes, red first, as pixels 0 1 | 2 3 and 4 5 | 6 7 (by
// 128-bit half), to eight RGB32 words.
__attribute__((target("avx2"))) void storeEightWords(__m256i first, __m256i second, QRgb* out)
{
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, //
                                           2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
    const __m256i words = _mm256_or_si256(_mm256_shuffle_epi8(bytes, order), _mm256_set1_epi32(int(0xff000000u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}

// The nearest 8-bit value of sixteen 16-bit samples, in their own lanes: (s * 0xff01 / 65536 + 128) / 256
// is to8Bits' rounding of s * 255 / 65535 (checked for every s), twice as many samples a step as 32-bit
// lanes and a third of the instructions.
__attribute__((target("avx2"))) __m256i to8BitsIn16(__m256i samples)
{
    const __m256i scaled = _mm256_mulhi_epu16(samples, _mm256_set1_epi16(short(0xff01)));
    return _mm256_srli_epi16(_mm256_add_epi16(scaled, _mm256_set1_epi16(128)), 8);
}

// Native 16-bit samples, four per pixel, of pixels 0 1 | 2 3 and 4 5 | 6 7 (by 128-bit half), weighed by
// the fourth sample or not, to eight RGB32 words. Weighing takes 32-bit lanes.
template <bool kAlpha>
__attribute__((target("avx2"))) void storeEight(__m256i first, __m256i second, QRgb* out)
{
    if constexpr (kAlpha) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i lanes[4] = {_mm256_unpacklo_epi16(first, zero), _mm256_unpackhi_epi16(first, zero),
                            _mm256_unpacklo_epi16(second, zero), _mm256_unpackhi_epi16(second, zero)};
        for (__m256i& pixelPair : lanes) {
            pixelPair = onWhite16(pixelPair);
        }
        storeEightWords(_mm256_packus_epi32(lanes[0], lanes[1]), _mm256_packus_epi32(lanes[2], lanes[3]), out);
    } else {
        storeEightWords(to8BitsIn16(first), to8BitsIn16(second), out);
    }
}

// Eight opaque pixels, nearly all of a slide, need no blending: over white at full alpha a sample is
// itself, to the bit.
__attribute__((target("avx2"))) std::size_t rgba64ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, //
                                          1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    // The alpha sample of each pixel: 16-bit lanes 3, 7, 11 and 15, bytes 6, 7, 14, 15 of each half.
    const __m256i alphas = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const auto* group = reinterpret_cast<const __m256i*>(row + 8 * x);
        const __m256i first = _mm256_loadu_si256(group);
        const __m256i second = _mm256_loadu_si256(group + 1);
        const __m256i opaque = _mm256_and_si256(first, second); // alpha 0xffff in both, byte order aside
        if (_mm256_testc_si256(opaque, alphas)) {
            storeEight<false>(_mm256_shuffle_epi8(first, swap), _mm256_shuffle_epi8(second, swap), out + x);
        } else {
            storeEight<true>(_mm256_shuffle_epi8(first, swap), _mm256_shuffle_epi8(second, swap), out + x);
        }
    }
    return x;
}

// Two pixels of six bytes from 16 loaded, as four native samples each, the fourth zero.
__attribute__((target("avx2"))) __m256i rgb48Pairs(const std::uint8_t* fourPixels)
{
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, -1, -1, 7, 6, 9, 8, 11, 10, -1, -1, //
                                           1, 0, 3, 2, 5, 4, -1, -1, 7, 6, 9, 8, 11, 10, -1, -1);
    const __m256i loaded =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fourPixels))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourPixels + 12)), 1);
    return _mm256_shuffle_epi8(loaded, order);
}

// Reads 4 bytes past each group of 48, so it stops a pixel short of the end.
__attribute__((target("avx2"))) std::size_t rgb48ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    std::size_t x = 0;
    for (; x + 9 <= count; x += 8) {
        const std::uint8_t* group = row + 6 * x;
        storeEight<false>(rgb48Pairs(group), rgb48Pairs(group + 24), out + x);
    }
    return x;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

} // namespace avx2
#endif

// The common layouts, each in a loop of its own that knows its sample size: as fast per byte as the
// 8-bit RGB rows that need no conversion at all.
TESSALY_PIXEL_LOOP void rgbaToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = row + 4 * x;
        out[x] = onWhite(p[0], p[1], p[2], p[3]);
    }
}

TESSALY_PIXEL_LOOP void rgba64ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    std::size_t x = 0;
#if defined(__x86_64__)
    if (avx2::kHaveAvx2) {
        x = avx2::rgba64ToRgb32(row, count, out);
    }
#endif
    for (; x < count; ++x) {
        const std::uint8_t* p = row + 8 * x;
        const std::uint32_t alpha = sample16(p + 6);
        out[x] =
            opaque(onWhite16(sample16(p), alpha), onWhite16(sample16(p + 2), alpha), onWhite16(sample16(p + 4), alpha));
    }
}

TESSALY_PIXEL_LOOP void rgb48ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    std::size_t x = 0;
#if defined(__x86_64__)
    if (avx2::kHaveAvx2) {
        x = avx2::rgb48ToRgb32(row, count, out);
    }
#endif
    for (; x < count; ++x) {
        const std::uint8_t* p = row + 6 * x;
        out[x] = opaque(to8Bits(sample16(p)), to8Bits(sample16(p + 2)), to8Bits(sample16(p + 4)));
    }
}

TESSALY_PIXEL_LOOP void greyAlphaToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint32_t grey = onWhite(row[2 * x], row[2 * x + 1]);
        out[x] = opaque(grey, grey, grey);
    }
}

TESSALY_PIXEL_LOOP void greyAlpha32ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint32_t grey = onWhite16(sample16(row + 4 * x), sample16(row + 4 * x + 2));
        out[x] = opaque(grey, grey, grey);
    }
}

TESSALY_PIXEL_LOOP void grey16ToRgb32(const std::uint8_t* row, std::size_t count, QRgb* out)
{
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint32_t grey = to8Bits(sample16(row + 2 * x));
        out[x] = opaque(grey, grey, grey);
    }
}

// Turns decoded rows into opaque RGB32 pixels.
class PixelConverter {
public:
    PixelConverter(int colourType, int depth, std::span<const std::uint8_t> palette,
                   std::optional<std::span<const std::uint8_t>> transparency)
        : colourType_(colourType), depth_(depth)
    {
        if (transparency) {
            if (colourType == kIndexed) {
                alphas_.assign(transparency->begin(), transparency->end());
            } else {
                for (std::size_t i = 0; i + 1 < transparency->size(); i += 2) {
                    key_.push_back(unsigned((*transparency)[i]) << 8 | (*transparency)[i + 1]);
                }
            }
        }
        if (colourType == kIndexed) {
            const std::size_t entries = palette.size() / 3;
            for (std::size_t i = 0; i < entries; ++i) {
                const std::uint32_t alpha = i < alphas_.size() ? alphas_[i] : 255;
                table_[i] = onWhite(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], alpha);
            }
            // libpng reads an index past the palette as 0, and that is what Qt showed.
            std::fill(table_.begin() + std::ptrdiff_t(entries), table_.end(), table_[0]);
        } else if (colourType == kGrey && depth <= 8) {
            const unsigned top = (1u << depth) - 1;
            for (unsigned v = 0; v <= top; ++v) {
                const unsigned grey = v * 255 / top;
                table_[v] = transparent(v) ? opaque(255, 255, 255) : opaque(grey, grey, grey);
            }
        }
    }

    void convert(const std::uint8_t* row, int count, QRgb* out) const
    {
        const auto n = std::size_t(count);
        switch (colourType_) {
        case kIndexed:
            for (std::size_t x = 0; x < n; ++x) {
                out[x] = table_[sampleAt(row, x, depth_)];
            }
            break;
        case kGrey:
            if (depth_ <= 8) {
                for (std::size_t x = 0; x < n; ++x) {
                    out[x] = table_[sampleAt(row, x, depth_)];
                }
                break;
            }
            if (key_.empty()) {
                grey16ToRgb32(row, n, out);
                break;
            }
            for (std::size_t x = 0; x < n; ++x) {
                const unsigned v = sampleAt(row, x, depth_);
                const std::uint32_t grey = to8Bits(v);
                out[x] = transparent(v) ? opaque(255, 255, 255) : opaque(grey, grey, grey);
            }
            break;
        case kGreyAlpha:
            if (depth_ == 8) {
                greyAlphaToRgb32(row, n, out);
            } else {
                greyAlpha32ToRgb32(row, n, out);
            }
            break;
        case kTruecolour:
            if (depth_ == 8 && key_.empty()) {
                rgb24ToRgb32(row, n, out);
                break;
            }
            if (key_.empty()) {
                rgb48ToRgb32(row, n, out);
                break;
            }
            for (std::size_t x = 0; x < n; ++x) {
                const unsigned r = sampleAt(row, 3 * x, depth_), g = sampleAt(row, 3 * x + 1, depth_),
                               b = sampleAt(row, 3 * x + 2, depth_);
                const bool clear = key_.size() == 3 && r == key_[0] && g == key_[1] && b == key_[2];
                out[x] = clear ? opaque(255, 255, 255) : opaque(eightBit(r), eightBit(g), eightBit(b));
            }
            break;
        case kTruecolourAlpha:
            if (depth_ == 8) {
                rgbaToRgb32(row, n, out);
            } else {
                rgba64ToRgb32(row, n, out);
            }
            break;
        }
    }

private:
    bool transparent(unsigned greySample) const { return key_.size() == 1 && greySample == key_[0]; }
    std::uint32_t eightBit(unsigned sample) const { return depth_ == 16 ? to8Bits(sample) : sample; }
    int colourType_;
    int depth_;
    std::vector<std::uint8_t> alphas_;
    std::vector<unsigned> key_; // the colour tRNS makes transparent, in file samples
    std::array<QRgb, 256> table_{};
};

// Some writers leave more compressed data than the picture's rows; libpng warns and shows the picture,
// and so does every viewer. libdeflate inflates whole streams only, so zlib inflates such a stream up to
// the picture's end. The rest, and with it the stream's checksum, is not read, as libpng does not.
void inflatePictureOnly(std::span<const std::uint8_t> compressed, std::uint8_t* raw, std::size_t rawSize,
                        const std::filesystem::path& path)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        outOfMemory(path);
    }
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&stream, &inflateEnd);
    // zlib counts in 32 bits; the rows of a large picture take more.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.next_out = raw;
    std::size_t inLeft = compressed.size(), outLeft = rawSize;
    int status = Z_OK;
    while (outLeft > 0 && status == Z_OK) {
        const auto inStep = uInt(std::min(inLeft, kStep)), outStep = uInt(std::min(outLeft, kStep));
        stream.avail_in = inStep;
        stream.avail_out = outStep;
        status = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inStep - stream.avail_in;
        outLeft -= outStep - stream.avail_out;
    }
    if (outLeft != 0) {
        damaged(path, QStringLiteral("its compressed pixel data does not inflate"));
    }
}

// Inflates a picture's rows a band at a time with ISA-L, whose inflate streams at about two thirds of the
// speed of libdeflate's (which inflates whole streams only): memory of a band's size instead of the
// picture's rows, 16.6 MB for 1080p at 16 bits a sample. Damage reads as libdeflate reads it: data that
// ends before the rows do "does not inflate", a stream that is complete before them "ends early". The
// stream's Adler-32 is checked after the last row unless more data follows it, as inflatePictureOnly
// does not read such data either.
class BandInflater {
public:
    BandInflater(const std::vector<std::span<const std::uint8_t>>& chunks, std::filesystem::path path)
        : chunks_(chunks), path_(std::move(path)), state_(std::make_unique<inflate_state>())
    {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_ZLIB;
    }

    // The next bytes of the rows, exactly enough to fill `out`.
    void inflate(std::span<std::uint8_t> out)
    {
        state_->next_out = out.data();
        state_->avail_out = std::uint32_t(out.size());
        while (state_->avail_out > 0) {
            if (state_->block_state == ISAL_BLOCK_FINISH) {
                damaged(path_, QStringLiteral("its pixel data ends early"));
            }
            step();
        }
    }

    // After the last row: the rest of the stream, up to its checksum.
    void finish()
    {
        std::array<std::uint8_t, 64> beyond{};
        state_->next_out = beyond.data();
        state_->avail_out = std::uint32_t(beyond.size());
        while (state_->block_state != ISAL_BLOCK_FINISH && state_->avail_out == beyond.size()) {
            step();
        }
    }

private:
    // One call of the inflater, handed the next chunk once the last is used up. With all of them used
    // up it may still hold output; when it gives none, the data ended inside the stream.
    void step()
    {
        if (state_->avail_in == 0 && next_ < chunks_.size()) {
            state_->next_in = const_cast<std::uint8_t*>(chunks_[next_].data());
            state_->avail_in = std::uint32_t(chunks_[next_].size());
            ++next_;
        }
        const std::uint32_t inBefore = state_->avail_in, outBefore = state_->avail_out;
        if (isal_inflate(state_.get()) < 0) {
            damaged(path_, QStringLiteral("its compressed pixel data does not inflate"));
        }
        const bool moved =
            state_->avail_in != inBefore || state_->avail_out != outBefore || state_->block_state == ISAL_BLOCK_FINISH;
        if (!moved && state_->avail_in == 0 && next_ == chunks_.size()) {
            damaged(path_, QStringLiteral("its compressed pixel data does not inflate"));
        }
    }

    const std::vector<std::span<const std::uint8_t>>& chunks_;
    std::filesystem::path path_;
    std::unique_ptr<inflate_state> state_; // 87 KB, its window among it
    std::size_t next_ = 0;
};

struct DecompressorFreer {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

bool PngImage::hasSignature(std::span<const std::uint8_t> file)
{
    return file.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), file.begin());
}

PngImage::PngImage(std::span<const std::uint8_t> file, std::filesystem::path path) : path_(std::move(path))
{
    if (!hasSignature(file)) {
        damaged(path_, QStringLiteral("it does not start with the PNG signature"));
    }
    ChunkReader chunks(file, path_);
    const std::optional<Chunk> header = chunks.next();
    if (!header || header->type != "IHDR" || header->data.size() != 13) {
        damaged(path_, QStringLiteral("it does not start with its header chunk"));
    }
    chunks.checkCrc(*header);
    const std::uint8_t* h = header->data.data();
    const std::uint32_t width = bigEndian32(h), height = bigEndian32(h + 4);
    bitDepth_ = h[8];
    colourType_ = h[9];
    const int compression = h[10], filter = h[11], interlace = h[12];
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || channelsOf(colourType_) == 0 ||
        !validDepth(colourType_, bitDepth_) || compression != 0 || filter != 0 || interlace > 1) {
        damaged(path_, QStringLiteral("its header describes no valid picture"));
    }
    width_ = int(width);
    height_ = int(height);
    interlaced_ = interlace == 1;

    bool dataEnded = false;
    while (const std::optional<Chunk> chunk = chunks.next()) {
        if (chunk->type == "IDAT") {
            if (dataEnded) {
                damaged(path_, QStringLiteral("its IDAT chunks are not consecutive"));
            }
            chunks.checkCrc(*chunk);
            compressed_.push_back(chunk->data);
            continue;
        }
        dataEnded = !compressed_.empty();
        if (chunk->type == "IEND") {
            break;
        }
        if (chunk->type == "PLTE") {
            chunks.checkCrc(*chunk);
            if (dataEnded || chunk->data.empty() || chunk->data.size() % 3 != 0 || chunk->data.size() > 3 * 256) {
                damaged(path_, QStringLiteral("its palette is out of place or has a wrong size"));
            }
            palette_ = chunk->data;
        } else if (chunk->type == "tRNS") {
            // After the pixel data it is too late to matter, as for libpng.
            if (!dataEnded) {
                chunks.checkCrc(*chunk);
                transparency_ = chunk->data;
            }
        } else if (chunk->type == "eXIf") {
            // A damaged one is passed over, as libpng passes over any damaged chunk a reader may ignore.
            if (chunks.crcMatches(*chunk)) {
                exif_ = chunk->data;
            }
        } else if (!chunk->ancillary()) {
            damaged(path_, QStringLiteral("it has a %1 chunk this reader does not know")
                               .arg(QLatin1String(chunk->type.data(), 4)));
        }
    }
    if (compressed_.empty()) {
        damaged(path_, QStringLiteral("it holds no pixel data"));
    }
    if (colourType_ == kIndexed && palette_.empty()) {
        damaged(path_, QStringLiteral("its palette is missing"));
    }
}

namespace {

// Row memory is kept for the next pictures, whichever threads decode them: buffers of up to this size
// (a 1080p RGBA picture at 16 bits per sample), so a huge picture does not hold its memory after it is
// decoded, and as many as are decoded at once (keepRowMemoryFor). (A buffer per thread held a 16-bit
// 720p picture's 7.4 MB once per thread that ever decoded one.)
constexpr std::size_t kKeptRowBytes = std::size_t{17} << 20;

struct SpareBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

struct SpareRowMemory {
    std::mutex mutex;
    std::vector<SpareBuffer> buffers;
    std::size_t kept = 2;
};

SpareRowMemory& spareRowMemory()
{
    static SpareRowMemory spare;
    return spare;
}

PngImage::RowMemory rowMemory(std::size_t size)
{
    SpareRowMemory& spare = spareRowMemory();
    {
        const std::lock_guard lock(spare.mutex);
        const auto fits = std::find_if(spare.buffers.begin(), spare.buffers.end(),
                                       [size](const SpareBuffer& buffer) { return buffer.size >= size; });
        if (fits != spare.buffers.end()) {
            SpareBuffer taken = std::move(*fits);
            spare.buffers.erase(fits);
            return PngImage::RowMemory(taken.bytes.release(), {taken.size});
        }
    }
    return PngImage::RowMemory(new std::uint8_t[size], {size});
}

} // namespace

void keepRowMemoryFor(std::size_t pictures)
{
    std::vector<SpareBuffer> released;
    SpareRowMemory& spare = spareRowMemory();
    const std::lock_guard lock(spare.mutex);
    spare.kept = std::max<std::size_t>(pictures, 1);
    while (spare.buffers.size() > spare.kept) {
        released.push_back(std::move(spare.buffers.back()));
        spare.buffers.pop_back();
    }
}

void releaseKeptRowMemory()
{
    std::vector<SpareBuffer> released;
    SpareRowMemory& spare = spareRowMemory();
    const std::lock_guard lock(spare.mutex);
    std::swap(released, spare.buffers);
}

void PngRowMemoryReturn::operator()(std::uint8_t* bytes) const
{
    SpareBuffer returned{std::unique_ptr<std::uint8_t[]>(bytes), size};
    if (size > kKeptRowBytes) {
        return;
    }
    SpareRowMemory& spare = spareRowMemory();
    const std::lock_guard lock(spare.mutex);
    if (spare.buffers.size() < spare.kept) {
        spare.buffers.push_back(std::move(returned));
        return;
    }
    // The smallest kept buffer makes way for a larger one; what is not kept is freed once the lock is
    // given up.
    const auto smallest = std::min_element(spare.buffers.begin(), spare.buffers.end(),
                                           [](const SpareBuffer& a, const SpareBuffer& b) { return a.size < b.size; });
    if (smallest->size < size) {
        std::swap(*smallest, returned);
    }
}

PngImage::RowMemory PngImage::inflatedRows() const
{
    if (qint64{width_} * height_ > kMaxDecodedPixels) {
        damaged(path_, QStringLiteral("it is too large to decode"));
    }
    const int bitsPerPixel = channelsOf(colourType_) * bitDepth_;
    std::size_t rawSize = 0;
    for (const Pass& pass : passesOf(interlaced_)) {
        const PassSize size = sizeOf(pass, width_, height_, bitsPerPixel);
        rawSize += std::size_t(size.height) * (1 + size.rowBytes);
    }
    std::vector<std::uint8_t> compressed;
    for (const std::span<const std::uint8_t> part : compressed_) {
        compressed.insert(compressed.end(), part.begin(), part.end());
    }
    RowMemory raw = rowMemory(rawSize);
    const std::unique_ptr<libdeflate_decompressor, DecompressorFreer> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) {
        outOfMemory(path_);
    }
    switch (libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressed.size(), raw.get(), rawSize,
                                       nullptr)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_SHORT_OUTPUT:
        damaged(path_, QStringLiteral("its pixel data ends early"));
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        inflatePictureOnly(compressed, raw.get(), rawSize, path_);
        break;
    default:
        damaged(path_, QStringLiteral("its compressed pixel data does not inflate"));
    }
    return raw;
}

PngImage::RowMemory PngImage::unfilteredRows() const
{
    RowMemory raw = inflatedRows();
    const int bitsPerPixel = channelsOf(colourType_) * bitDepth_;
    std::size_t widestRow = 0;
    for (const Pass& pass : passesOf(interlaced_)) {
        widestRow = std::max(widestRow, sizeOf(pass, width_, height_, bitsPerPixel).rowBytes);
    }
    const std::size_t step = std::size_t(std::max(1, bitsPerPixel / 8));
    const std::vector<std::uint8_t> zeros(widestRow);
    std::uint8_t* row = raw.get();
    for (const Pass& pass : passesOf(interlaced_)) {
        const PassSize size = sizeOf(pass, width_, height_, bitsPerPixel);
        const std::uint8_t* prior = zeros.data();
        for (int y = 0; y < size.height; ++y, row += 1 + size.rowBytes) {
            if (!unfilter(row[0], row + 1, prior, size.rowBytes, step)) {
                damaged(path_, QStringLiteral("a row has the unknown filter type %1").arg(row[0]));
            }
            prior = row + 1;
        }
    }
    return raw;
}

namespace {

void unfilterRow(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes, std::size_t step,
                 const std::filesystem::path& path)
{
    if (!unfilter(row[-1], row, prior, rowBytes, step)) {
        damaged(path, QStringLiteral("a row has the unknown filter type %1").arg(row[-1]));
    }
}

// The rows of a picture inflated a band at a time and unfiltered as they are asked for, in order. The
// band's first slot holds the row above it, unfiltered: the filters of the band's first row refer to it.
class RowBands {
public:
    RowBands(const std::vector<std::span<const std::uint8_t>>& chunks, std::filesystem::path path, std::size_t rowBytes,
             int height, std::size_t step)
        : inflater_(chunks, path), path_(std::move(path)), rowBytes_(rowBytes), height_(height), step_(step),
          bandRows_(int(std::clamp<std::size_t>(kBandBytes / (1 + rowBytes), 1, std::size_t(height)))),
          band_(std::size_t(bandRows_ + 1) * (1 + rowBytes))
    {
    }

    // Row y's pixel bytes, unfiltered; y is the row after the one asked for last.
    const std::uint8_t* row(int y)
    {
        if (y != next_) {
            throw InvalidOperationError("the rows of " + path_.string() + " are read in order, once each");
        }
        ++next_;
        const std::size_t slotBytes = 1 + rowBytes_;
        if (y == bandFirst_ + bandFilled_) {
            if (bandFilled_ > 0) {
                std::copy_n(slot(bandFilled_), slotBytes, slot(0));
            }
            bandFirst_ = y;
            bandFilled_ = std::min(bandRows_, height_ - y);
            inflater_.inflate({slot(1), std::size_t(bandFilled_) * slotBytes});
        }
        std::uint8_t* const row = slot(1 + y - bandFirst_) + 1;
        unfilterRow(row, row - slotBytes, rowBytes_, step_, path_);
        if (next_ == height_) {
            inflater_.finish();
        }
        return row;
    }

private:
    // Small enough to stay in the cache between inflating a row and widening it.
    static constexpr std::size_t kBandBytes = std::size_t{128} << 10;

    std::uint8_t* slot(int index) { return band_.data() + std::size_t(index) * (1 + rowBytes_); }

    BandInflater inflater_;
    std::filesystem::path path_;
    std::size_t rowBytes_;
    int height_;
    std::size_t step_;
    int bandRows_;
    std::vector<std::uint8_t> band_; // slot 0 starts as zeros: the row above the first
    int bandFirst_ = 0;
    int bandFilled_ = 0;
    int next_ = 0;
};

} // namespace

PngImage::Rows PngImage::decodeRows(RowInflation inflation) const
{
    if (interlaced_) {
        throw InvalidOperationError("the image " + path_.string() + " is interlaced: its rows are not in order");
    }
    const int bitsPerPixel = channelsOf(colourType_) * bitDepth_;
    const std::size_t rowBytes = sizeOf(kWholePicture, width_, height_, bitsPerPixel).rowBytes;
    const std::size_t step = std::size_t(std::max(1, bitsPerPixel / 8));
    const bool plainRgb = colourType_ == kTruecolour && bitDepth_ == 8 && !transparency_;
    const auto widen = [converter = PixelConverter(colourType_, bitDepth_, palette_, transparency_), plainRgb,
                        width = width_](const std::uint8_t* row, QRgb* words) {
        if (plainRgb) {
            rgb24ToRgb32(row, std::size_t(width), words);
        } else {
            converter.convert(row, width, words);
        }
    };
    Rows rows;
    rows.pixels.width = width_;
    rows.pixels.height = height_;
    rows.pixels.layout = RgbPixels::Layout::Other;
    if (inflation == RowInflation::InBands) {
        if (qint64{width_} * height_ > kMaxDecodedPixels) { // as inflatedRows refuses it
            damaged(path_, QStringLiteral("it is too large to decode"));
        }
        auto bands = std::make_shared<RowBands>(compressed_, path_, rowBytes, height_, step);
        rows.pixels.widen = [bands, widen](int y, QRgb* words) { widen(bands->row(y), words); };
        return rows;
    }
    rows.memory = inflatedRows();
    // Each row is unfiltered just before it is widened, while the row above is still in the cache: a
    // pass over the whole picture first read a 16-bit slide's 7.4 MB back from memory.
    rows.pixels.widen = [widen, path = path_, first = rows.memory.get() + 1, rowBytes, step,
                         zeros = std::vector<std::uint8_t>(rowBytes)](int y, QRgb* words) {
        std::uint8_t* const row = first + std::size_t(y) * (1 + rowBytes);
        unfilterRow(row, y == 0 ? zeros.data() : row - (1 + rowBytes), rowBytes, step, path);
        widen(row, words);
    };
    return rows;
}

QImage PngImage::decode() const
{
    const RowMemory raw = unfilteredRows();
    QImage image(width_, height_, QImage::Format_RGB32);
    if (image.isNull()) {
        outOfMemory(path_);
    }
    const PixelConverter converter(colourType_, bitDepth_, palette_, transparency_);
    const int bitsPerPixel = channelsOf(colourType_) * bitDepth_;
    std::vector<QRgb> passRow(interlaced_ ? std::size_t(width_) : 0);
    const std::uint8_t* row = raw.get();
    for (const Pass& pass : passesOf(interlaced_)) {
        const PassSize size = sizeOf(pass, width_, height_, bitsPerPixel);
        for (int y = 0; y < size.height; ++y, row += 1 + size.rowBytes) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(pass.y0 + y * pass.dy));
            if (!interlaced_) {
                converter.convert(row + 1, size.width, line);
                continue;
            }
            converter.convert(row + 1, size.width, passRow.data());
            for (int x = 0; x < size.width; ++x) {
                line[pass.x0 + x * pass.dx] = passRow[std::size_t(x)];
            }
        }
    }
    return image;
}

} // namespace tessaly
