#pragma once

#include <QImage>

struct AVFrame;

namespace tessaly {

// Converts an 8-bit picture in QImage::Format_RGB32 to the yuv420p frame, BT.709 limited range, with
// the values swscale gives for SWS_BILINEAR | SWS_ACCURATE_RND: chroma is the mean of two neighbours
// across and a 1-3-3-1 blend of four lines down. The frame may be one column and one row larger than
// the picture, as yuv420p needs even sides; those repeat the picture's last column and row.
void convertToYuv420(const QImage& picture, AVFrame& frame);

} // namespace tessaly
