#include "platform/media/PictureConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/core/Error.h"

namespace tessaly {

namespace {

// BT.709 in 15-bit fixed point, scaled to 219 luma and 224 chroma steps. These are the integers swscale
// derives, and the rounding below is the one its scaler applies, so the output is the same to the bit.
constexpr int kRy = 5983, kGy = 20127, kBy = 2032;
constexpr int kRu = -3298, kGu = -11094, kBu = 14392;
constexpr int kRv = 14392, kGv = -13073, kBv = -1320;

// The line loops are written for the compiler to vectorise (this file is built with -O3); on x86-64 they
// are built twice, and AVX2 machines, twice as wide, take the second build.
#if defined(__x86_64__)
#define TESSALY_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSALY_VECTOR_CLONES
#endif

int red(std::uint32_t pixel) { return int(pixel >> 16) & 0xff; }
int green(std::uint32_t pixel) { return int(pixel >> 8) & 0xff; }
int blue(std::uint32_t pixel) { return int(pixel) & 0xff; }

// Rounded first to 1/64 of a code value, then to the code value, as swscale does.
TESSALY_VECTOR_CLONES void lumaLine(const std::uint32_t* pixels, int width, std::uint8_t* luma)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixels[x];
        const int y64 = (kRy * red(p) + kGy * green(p) + kBy * blue(p) + (16 << 15) + (1 << 8)) >> 9;
        luma[x] = std::uint8_t((y64 + 32) >> 6);
    }
}

// The chroma of a pair's sum, in 1/64 of a code value.
std::int16_t chroma64(int kr, int kg, int kb, int red2, int green2, int blue2)
{
    return std::int16_t((kr * red2 + kg * green2 + kb * blue2 + (128 << 16) + (1 << 9)) >> 10);
}

// The chroma of each pair of neighbours on one line; an odd last pixel pairs with itself.
TESSALY_VECTOR_CLONES void chromaLine(const std::uint32_t* pixels, int width, std::int16_t* u, std::int16_t* v)
{
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t a = pixels[2 * i];
        const std::uint32_t b = pixels[2 * i + 1];
        const int r = red(a) + red(b), g = green(a) + green(b), bl = blue(a) + blue(b);
        u[i] = chroma64(kRu, kGu, kBu, r, g, bl);
        v[i] = chroma64(kRv, kGv, kBv, r, g, bl);
    }
    if (width % 2 != 0) {
        const std::uint32_t a = pixels[width - 1];
        u[pairs] = chroma64(kRu, kGu, kBu, 2 * red(a), 2 * green(a), 2 * blue(a));
        v[pairs] = chroma64(kRv, kGv, kBv, 2 * red(a), 2 * green(a), 2 * blue(a));
    }
}

// One chroma sample sits between two lines; it takes 3/8 of each and 1/8 of the next one out.
TESSALY_VECTOR_CLONES void blendLines(const std::int16_t* above, const std::int16_t* upper, const std::int16_t* lower,
                const std::int16_t* below, int width, std::uint8_t* out)
{
    for (int i = 0; i < width; ++i) {
        out[i] = std::uint8_t((above[i] + 3 * (upper[i] + lower[i]) + below[i] + 256) >> 9);
    }
}

} // namespace

void convertToYuv420(const QImage& picture, AVFrame& frame)
{
    const int width = picture.width();
    const int height = picture.height();
    if (picture.format() != QImage::Format_RGB32 || width < 1 || height < 1 || frame.format != AV_PIX_FMT_YUV420P
        || frame.width != ((width + 1) & ~1) || frame.height != ((height + 1) & ~1)) {
        throw InvalidArgumentError(std::string("a picture for colour conversion must be RGB32 and fit the frame"));
    }
    const int chromaWidth = frame.width / 2;

    // The chroma of the last four lines analysed, by line number modulo 4: all one output line needs.
    std::vector<std::int16_t> recent(std::size_t(8) * std::size_t(chromaWidth));
    auto slotU = [&](int y) { return recent.data() + std::size_t(y % 4) * std::size_t(chromaWidth); };
    auto slotV = [&](int y) { return recent.data() + std::size_t(4 + y % 4) * std::size_t(chromaWidth); };
    int analysed = 0;
    auto analyseUpTo = [&](int y) {
        for (; analysed <= y; ++analysed) {
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(analysed));
            std::uint8_t* luma = frame.data[0] + std::ptrdiff_t(analysed) * frame.linesize[0];
            lumaLine(pixels, width, luma);
            if (frame.width > width) {
                luma[width] = luma[width - 1];
            }
            chromaLine(pixels, width, slotU(analysed), slotV(analysed));
        }
    };
    // Lines beyond the picture repeat its edge, as a padded frame would.
    auto line = [&](int y) { return std::clamp(y, 0, height - 1); };

    for (int row = 0; row < frame.height / 2; ++row) {
        const int above = line(2 * row - 1), upper = line(2 * row), lower = line(2 * row + 1), below = line(2 * row + 2);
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
