#include "render/picture/PictureConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/core/Error.h"
#include "render/picture/PixelLoops.h"

namespace tessaly {

namespace {

// BT.709 in 15-bit fixed point, scaled to 219 luma and 224 chroma steps. These are the integers swscale
// derives, and the rounding below is the one its scaler applies, so the output is the same to the bit.
constexpr int kRy = 5983, kGy = 20127, kBy = 2032;
constexpr int kRu = -3298, kGu = -11094, kBu = 14392;
constexpr int kRv = 14392, kGv = -13073, kBv = -1320;

int red(std::uint32_t pixel)
{
    return int(pixel >> 16) & 0xff;
}
int green(std::uint32_t pixel)
{
    return int(pixel >> 8) & 0xff;
}
int blue(std::uint32_t pixel)
{
    return int(pixel) & 0xff;
}

// The chroma of a pair's sum, in 1/64 of a code value.
std::int16_t chroma64(int kr, int kg, int kb, int red2, int green2, int blue2)
{
    return std::int16_t((kr * red2 + kg * green2 + kb * blue2 + (128 << 16) + (1 << 9)) >> 10);
}

#if defined(__x86_64__)
// The compiler's vectorising of the loops below takes every pixel apart into 32-bit lanes. Here the two
// 16-bit halves of a pixel word, blue and red, green and alpha, go to one multiply-add each, and a
// pair's sums are taken in 16 bits before the chroma's multiply-adds. Returns how many pixels it did,
// a multiple of 32.
// Multipliers of the high and low 16-bit halves of each 32-bit lane.
__attribute__((target("avx2"))) __m256i coefficients(int high, int low)
{
    return _mm256_set1_epi32(int(std::uint32_t(std::uint16_t(high)) << 16 | std::uint16_t(low)));
}

// Words of eight 32-bit lanes in the order 0 4 1 5 2 6 3 7, back in order.
__attribute__((target("avx2"))) __m256i inOrder(__m256i lanes)
{
    return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The chroma of pairs 0 4 1 5 | 2 6 3 7 and of pairs 8 12 9 13 | 10 14 11 15, stored in order.
__attribute__((target("avx2"))) void storePairs(__m256i first, __m256i second, std::int16_t* out)
{
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, //
                                           0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m256i packed = _mm256_shuffle_epi8(_mm256_packs_epi32(first, second), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), inOrder(packed));
}

__attribute__((target("avx2"))) std::size_t analyseWithAvx2(const QRgb* pixels, std::size_t width, std::uint8_t* luma,
                                                            std::int16_t* u, std::int16_t* v)
{
    const __m256i lowBytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i yRedBlue = coefficients(kRy, kBy), yGreen = coefficients(0, kGy);
    const __m256i uRedBlue = coefficients(kRu, kBu), uGreen = coefficients(0, kGu);
    const __m256i vRedBlue = coefficients(kRv, kBv), vGreen = coefficients(0, kGv);
    // Both roundings of the luma at once: ((s + 2^19 + 2^8) / 2^9 + 32) / 2^6 is (s + 2^19 + 2^8 + 2^14) / 2^15.
    const __m256i yOffset = _mm256_set1_epi32((16 << 15) + (1 << 8) + (1 << 14));
    const __m256i cOffset = _mm256_set1_epi32((128 << 16) + (1 << 9));
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i lumas[4];
        __m256i us[2], vs[2];
        for (int group = 0; group < 4; ++group) {
            const __m256i words =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x + 8 * std::size_t(group)));
            const __m256i redBlue = _mm256_and_si256(words, lowBytes);
            const __m256i greenAlpha = _mm256_srli_epi16(words, 8);
            lumas[group] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(redBlue, yRedBlue),
                                                                               _mm256_madd_epi16(greenAlpha, yGreen)),
                                                              yOffset),
                                             15);
            // Each pair's sums in the lane of its first pixel; the lanes of the second are left unused.
            const __m256i redBlue2 = _mm256_add_epi16(redBlue, _mm256_srli_epi64(redBlue, 32));
            const __m256i greenAlpha2 = _mm256_add_epi16(greenAlpha, _mm256_srli_epi64(greenAlpha, 32));
            const __m256i pairU =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(redBlue2, uRedBlue),
                                                                    _mm256_madd_epi16(greenAlpha2, uGreen)),
                                                   cOffset),
                                  10);
            const __m256i pairV =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(redBlue2, vRedBlue),
                                                                    _mm256_madd_epi16(greenAlpha2, vGreen)),
                                                   cOffset),
                                  10);
            // Pairs of the odd group into the unused lanes of the even one: pairs 0 4 1 5 | 2 6 3 7.
            const int half = group / 2;
            if (group % 2 == 0) {
                us[half] = pairU;
                vs[half] = pairV;
            } else {
                us[half] = _mm256_blend_epi32(us[half], _mm256_slli_epi64(pairU, 32), 0xaa);
                vs[half] = _mm256_blend_epi32(vs[half], _mm256_slli_epi64(pairV, 32), 0xaa);
            }
        }
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(lumas[0], lumas[1]), _mm256_packus_epi32(lumas[2], lumas[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x), inOrder(bytes));
        storePairs(us[0], us[1], u + x / 2);
        storePairs(vs[0], vs[1], v + x / 2);
    }
    return x;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// One line's luma, and the chroma of each pair of neighbours on it; an odd last pixel pairs with itself.
// Luma is rounded first to 1/64 of a code value, then to the code value, as swscale does.
TESSALY_PIXEL_LOOP void analyseLine(const QRgb* pixels, int width, std::uint8_t* luma, std::int16_t* u, std::int16_t* v)
{
    const auto w = std::size_t(width);
    std::size_t done = 0;
#if defined(__x86_64__)
    if (kHaveAvx2) {
        done = analyseWithAvx2(pixels, w, luma, u, v);
    }
#endif
    for (std::size_t x = done; x < w; ++x) {
        const QRgb p = pixels[x];
        const int y64 = (kRy * red(p) + kGy * green(p) + kBy * blue(p) + (16 << 15) + (1 << 8)) >> 9;
        luma[x] = std::uint8_t((y64 + 32) >> 6);
    }
    const std::size_t pairs = w / 2;
    for (std::size_t i = done / 2; i < pairs; ++i) {
        const QRgb a = pixels[2 * i], b = pixels[2 * i + 1];
        const int r = red(a) + red(b), g = green(a) + green(b), bl = blue(a) + blue(b);
        u[i] = chroma64(kRu, kGu, kBu, r, g, bl);
        v[i] = chroma64(kRv, kGv, kBv, r, g, bl);
    }
    if (w % 2 != 0) {
        const QRgb a = pixels[w - 1];
        u[pairs] = chroma64(kRu, kGu, kBu, 2 * red(a), 2 * green(a), 2 * blue(a));
        v[pairs] = chroma64(kRv, kGv, kBv, 2 * red(a), 2 * green(a), 2 * blue(a));
    }
}

// One chroma sample sits between two lines; it takes 3/8 of each and 1/8 of the next one out.
TESSALY_PIXEL_LOOP void blendLines(const std::int16_t* above, const std::int16_t* upper, const std::int16_t* lower,
                                   const std::int16_t* below, int width, std::uint8_t* out)
{
    for (int i = 0; i < width; ++i) {
        out[i] = std::uint8_t((above[i] + 3 * (upper[i] + lower[i]) + below[i] + 256) >> 9);
    }
}

#if defined(__x86_64__)
// The compiler's own vectorising of byte triples takes five shuffles where one does: eight pixels at a
// time, four from each half of a register. Returns how many pixels it widened; it stops short of the
// end, as it reads 4 bytes past each group of 24.
__attribute__((target("avx2"))) std::size_t widenWithAvx2(const std::uint8_t* bytes, std::size_t count, QRgb* words)
{
    // Blue, green, red, then zero for the alpha byte that the OR below sets.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, //
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    std::size_t x = 0;
    for (; x + 10 <= count; x += 8) {
        const std::uint8_t* group = bytes + 3 * x;
        const __m256i pixels =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 12)), 1);
        const __m256i widened = _mm256_or_si256(_mm256_shuffle_epi8(pixels, order), opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + x), widened);
    }
    return x;
}
#endif

} // namespace

void rgb24ToRgb32(const std::uint8_t* bytes, std::size_t count, QRgb* words)
{
    std::size_t x = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        x = widenWithAvx2(bytes, count, words);
    }
#endif
    for (; x < count; ++x) {
        words[x] = qRgb(bytes[3 * x], bytes[3 * x + 1], bytes[3 * x + 2]);
    }
}

RgbPixels RgbPixels::of(const QImage& picture)
{
    if (picture.format() != QImage::Format_RGB32) {
        throw InvalidArgumentError(std::string("colour conversion takes RGB32 pictures"));
    }
    return {picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height(), Layout::Rgb32, {}};
}

void convertToYuv420(const RgbPixels& picture, AVFrame& frame)
{
    const int width = picture.width;
    const int height = picture.height;
    if (width < 1 || height < 1 || frame.format != AV_PIX_FMT_YUV420P || frame.width != ((width + 1) & ~1) ||
        frame.height != ((height + 1) & ~1)) {
        throw InvalidArgumentError(std::string("a picture for colour conversion must fit its frame"));
    }
    const int chromaWidth = frame.width / 2;
    if (picture.layout == RgbPixels::Layout::Other && !picture.widen) {
        throw InvalidArgumentError(std::string("pixels of another layout come with what widens them"));
    }
    // Other layouts are widened a line at a time, in a buffer that stays in the cache.
    std::vector<QRgb> widened(picture.layout != RgbPixels::Layout::Rgb32 ? std::size_t(width) : 0);

    // The chroma of the last four lines analysed, by line number modulo 4: all one output line needs.
    std::vector<std::int16_t> recent(std::size_t(8) * std::size_t(chromaWidth));
    auto slotU = [&](int y) { return recent.data() + std::size_t(y % 4) * std::size_t(chromaWidth); };
    auto slotV = [&](int y) { return recent.data() + std::size_t(4 + y % 4) * std::size_t(chromaWidth); };
    int analysed = 0;
    auto analyseUpTo = [&](int y) {
        for (; analysed <= y; ++analysed) {
            const QRgb* pixels = widened.data();
            if (picture.layout == RgbPixels::Layout::Other) {
                picture.widen(analysed, widened.data());
            } else {
                pixels = reinterpret_cast<const QRgb*>(picture.firstLine + std::ptrdiff_t(analysed) * picture.stride);
            }
            std::uint8_t* luma = frame.data[0] + std::ptrdiff_t(analysed) * frame.linesize[0];
            analyseLine(pixels, width, luma, slotU(analysed), slotV(analysed));
            if (frame.width > width) {
                luma[width] = luma[width - 1];
            }
        }
    };
    // Lines beyond the picture repeat its edge, as a padded frame would.
    auto line = [&](int y) { return std::clamp(y, 0, height - 1); };

    for (int row = 0; row < frame.height / 2; ++row) {
        const int above = line(2 * row - 1), upper = line(2 * row), lower = line(2 * row + 1);
        const int below = line(2 * row + 2);
        analyseUpTo(below);
        blendLines(slotU(above), slotU(upper), slotU(lower), slotU(below), chromaWidth,
                   frame.data[1] + std::ptrdiff_t(row) * frame.linesize[1]);
        blendLines(slotV(above), slotV(upper), slotV(lower), slotV(below), chromaWidth,
                   frame.data[2] + std::ptrdiff_t(row) * frame.linesize[2]);
    }
    if (frame.height > height) {
        std::memcpy(frame.data[0] + std::ptrdiff_t(height) * frame.linesize[0],
                    frame.data[0] + std::ptrdiff_t(height - 1) * frame.linesize[0], std::size_t(frame.width));
    }
}

} // namespace tessaly
