#pragma once

#include <filesystem>

#include <QSize>

#include "platform/av/LibAv.h"
#include "render/picture/PngDecoding.h"

namespace tessaly {

// Pictures larger than this are refused from their header, before anything is allocated for them.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr qint64 kMaxPicturePixels = 64'000'000;

// The size an image file is shown at: the one its header states, turned as its EXIF orientation says.
// PNG, JPEG, GIF, BMP, WebP, AVIF and JPEG XL files are read, told apart by their content, not their names; a
// MediaError names the file when it is none of these, is damaged or exceeds the limits above.
QSize readPictureSize(const std::filesystem::path& path);

// Where a picture goes in the output frame: `content` is the first slide's size, the box every slide
// is fitted into (aspect kept, centred, black around it); `frame` is content rounded up to even sides,
// as yuv420p needs: an odd size is padded by one column or row that repeats the edge, never cropped.
struct PictureLayout {
    QSize content;
    QSize frame;
    static PictureLayout forFirstPicture(QSize firstPictureSize);
};

// Decodes an image file and returns it as a yuv420p frame (BT.709, limited range) of layout.frame.
// The picture is turned as its EXIF orientation says and transparent parts are shown on white, as a
// viewer would; of an animation, the first frame; 16-bit images are reduced to 8 bits before the colour
// conversion so the encoder is not fed dither noise. A picture cut short or damaged is refused.
// `inflation` is how the rows of a PNG that needs no turning or scaling and is not interlaced are
// inflated, as fast as can be or in little memory; other pictures are decoded whole.
av::Frame loadPicture(const std::filesystem::path& path, const PictureLayout& layout,
                      RowInflation inflation = RowInflation::Whole);

// Frees the pictures' memory kept for the next ones (see loadPicture); for when no more are coming for
// a while. Pictures still held keep theirs until they go.
void releaseKeptPictureMemory();

} // namespace tessaly
