#include "render/picture/PictureOrientation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <QTransform>

#include <libexif/exif-data.h>

namespace tessaly {

namespace {

constexpr std::array<std::uint8_t, 6> kExifIdentifier{'E', 'x', 'i', 'f', 0, 0};

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

bool startsWithIdentifier(std::span<const std::uint8_t> exif)
{
    return exif.size() >= kExifIdentifier.size() &&
           std::equal(kExifIdentifier.begin(), kExifIdentifier.end(), exif.begin());
}

} // namespace

PictureOrientation orientationFromExif(std::span<const std::uint8_t> exif)
{
    // libexif takes the data as JPEG's APP1 segment holds it, after the identifier; PNG's eXIf chunk and
    // WebP's EXIF chunk hold the TIFF structure alone.
    std::vector<std::uint8_t> withIdentifier;
    if (!startsWithIdentifier(exif)) {
        withIdentifier.assign(kExifIdentifier.begin(), kExifIdentifier.end());
        withIdentifier.insert(withIdentifier.end(), exif.begin(), exif.end());
        exif = withIdentifier;
    }
    const std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
    if (!data) {
        throw std::bad_alloc();
    }
    // As read, not "fixed" with the entries a writer must add: a tag the file lacks stays missing.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // libexif reads at most one APP1 segment's worth; the orientation is in the first directory.
    exif_data_load_data(data.get(), exif.data(), unsigned(std::min<std::size_t>(exif.size(), 0xffffu)));
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2 ||
        entry->data == nullptr) {
        return PictureOrientation::AsStored;
    }
    const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? PictureOrientation(value) : PictureOrientation::AsStored;
}

QSize shownSize(QSize stored, PictureOrientation orientation)
{
    return orientation >= PictureOrientation::Transposed ? stored.transposed() : stored;
}

QImage oriented(const QImage& stored, PictureOrientation orientation)
{
    // Qt moves the pixels of mirroring and of quarter turns exactly.
    const auto turned = [](const QImage& image, qreal degrees) {
        return image.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case PictureOrientation::AsStored:
        return stored;
    case PictureOrientation::Mirrored:
        return stored.mirrored(true, false);
    case PictureOrientation::Rotated180:
        return stored.mirrored(true, true);
    case PictureOrientation::Flipped:
        return stored.mirrored(false, true);
    case PictureOrientation::Transposed:
        return turned(stored, 90).mirrored(true, false);
    case PictureOrientation::Rotated90:
        return turned(stored, 90);
    case PictureOrientation::Transversed:
        return turned(stored, 90).mirrored(false, true);
    case PictureOrientation::Rotated270:
        return turned(stored, 270);
    }
    return stored;
}

} // namespace tessaly
