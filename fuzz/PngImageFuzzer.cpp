// The PNG decoder reads every slide that a server sent: any bytes give a picture or a MediaError, never
// a crash, a hang or a read outside the file.
#include <algorithm>
#include <vector>

#include <QImage>

#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "render/picture/PngDecoding.h"

namespace {
// The render refuses larger pictures before decoding (SlidePicture's limits); so does this target, so
// that a header claiming gigapixels does not spend the fuzzer's memory.
constexpr qint64 kMaxPixels = qint64{1} << 22;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    if (!tessaly::PngImage::hasSignature(file)) {
        return 0;
    }
    try {
        const tessaly::PngImage image(file, "fuzz.png");
        const QSize pictureSize = image.size();
        if (pictureSize.isEmpty()) {
            tessaly::fuzz::fail("a PNG of no pixels was accepted");
        }
        if (qint64{pictureSize.width()} * pictureSize.height() > kMaxPixels) {
            return 0;
        }
        const QImage pixels = image.decode();
        if (pixels.size() != pictureSize || pixels.format() != QImage::Format_RGB32) {
            tessaly::fuzz::fail("the decoded picture differs from its header");
        }
        if (!image.interlaced()) {
            // The rows the colour conversion reads, widened as it widens them, inflated whole or in bands:
            // the same pixels, and no refusal of a picture that decoded.
            for (const auto inflation : {tessaly::RowInflation::Whole, tessaly::RowInflation::InBands}) {
                const tessaly::PngImage::Rows rows = image.decodeRows(inflation);
                std::vector<QRgb> line(std::size_t(pictureSize.width()));
                for (int y = 0; y < pictureSize.height(); ++y) {
                    try {
                        rows.pixels.widen(y, line.data()); // each row once, in order, as the conversion does
                    } catch (const tessaly::MediaError&) {
                        tessaly::fuzz::fail("rows were refused of a picture that decoded");
                    }
                    if (!std::equal(line.begin(), line.end(), reinterpret_cast<const QRgb*>(pixels.constScanLine(y)))) {
                        tessaly::fuzz::fail("the rows differ from the decoded picture");
                    }
                }
            }
        }
    } catch (const tessaly::MediaError&) {
    }
    return 0;
}
