#pragma once

#include <cstdint>
#include <span>

#include <QImage>
#include <QSize>

namespace tessaly {

// How a stored picture is turned to be shown, as the EXIF Orientation tag says; the values are the tag's.
// Cameras and phones store the sensor's rows and tag how the camera was held; every viewer and browser
// turns the picture accordingly, so a slide photographed upright must be shown upright.
enum class PictureOrientation : std::uint8_t {
    AsStored = 1,
    Mirrored = 2, // left and right swapped
    Rotated180 = 3,
    Flipped = 4, // top and bottom swapped
    Transposed = 5, // rows become columns: mirrored, then turned a quarter anticlockwise
    Rotated90 = 6, // a quarter turn clockwise
    Transversed = 7, // mirrored, then turned a quarter clockwise
    Rotated270 = 8, // a quarter turn anticlockwise
};

// The Orientation of the first image directory of EXIF data, given from its TIFF header on or after the
// "Exif\0\0" identifier that JPEG's APP1 segment puts before it. Viewers show a picture as stored when
// its EXIF data is missing, damaged or gives no valid orientation, and so does this: AsStored.
PictureOrientation orientationFromExif(std::span<const std::uint8_t> exif);

// The size of a picture of `stored` size once turned.
QSize shownSize(QSize stored, PictureOrientation orientation);

// The picture turned for showing; pixels are moved, never resampled.
QImage oriented(const QImage& stored, PictureOrientation orientation);

} // namespace tessaly
