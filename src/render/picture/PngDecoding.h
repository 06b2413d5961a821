#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QImage>
#include <QSize>

#include "render/picture/PictureConversion.h"

namespace tessaly {

// Inflated and unfiltered rows of a PNG are kept when released, for the next pictures: workers decoding
// slide after slide then write into pages the process already has instead of the kernel clearing fresh
// ones for each (a third of a slide's cost went to page faults).
struct PngRowMemoryReturn {
    std::size_t size = 0;
    void operator()(std::uint8_t* bytes) const;
};

// How many pictures' rows are kept: as many as are decoded at once (two unless told).
void keepRowMemoryFor(std::size_t pictures);
// Frees the row memory kept for the next pictures; for when no more are coming for a while.
void releaseKeptRowMemory();

// How a picture's rows are inflated: all at once with libdeflate, the fastest, into memory the size of
// the rows (8 bytes a pixel at 16 bits a sample); or a band at a time with ISA-L, whose inflate takes
// some 0.8 ns a pixel more, in about 200 KB whatever the picture's size.
enum class RowInflation { Whole, InBands };

// A PNG file in memory, decoded with libdeflate (or ISA-L, in bands): their inflates are several times
// faster than zlib's on the long runs of a slide's flat background, and inflating is most of a PNG's
// decoding time. Every chunk used is checked against its CRC and the pixel data against its Adler-32;
// colour information (gAMA, iCCP, ...) is ignored, as Qt's reader does.
class PngImage {
public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the header and walks the chunks, allocating nothing for the pixels yet, so that the size
    // can be checked first; a MediaError names `path` when the file is damaged or no valid PNG. The
    // image refers to `file`'s bytes, which must outlive it.
    PngImage(std::span<const std::uint8_t> file, std::filesystem::path path);

    QSize size() const { return {width_, height_}; }
    // The eXIf chunk's EXIF data, empty when the file has none.
    std::span<const std::uint8_t> exif() const { return exif_; }

    bool interlaced() const { return interlaced_; }

    using RowMemory = std::unique_ptr<std::uint8_t[], PngRowMemoryReturn>;

    // The rows of a picture that is not interlaced, with the memory they are in (none when inflated in
    // bands): the colour conversion has them inflated, unfiltered and widened one at a time as it reads
    // them, each once and in order, so no 32-bit copy of the picture is made. A MediaError names the
    // file when its data is damaged or incomplete, from reading the rows where inflated in bands.
    struct Rows {
        RowMemory memory;
        RgbPixels pixels;
    };
    Rows decodeRows(RowInflation inflation = RowInflation::Whole) const;

    // The pixels as QImage::Format_RGB32: 16-bit samples rounded to 8 bits, transparent parts shown on
    // white. A MediaError names the file when its data is damaged or incomplete.
    QImage decode() const;

private:
    // Every row of every pass, inflated, each after its filter-type byte.
    RowMemory inflatedRows() const;
    // The same, unfiltered.
    RowMemory unfilteredRows() const;

    std::filesystem::path path_;
    int width_ = 0;
    int height_ = 0;
    int bitDepth_ = 0;
    int colourType_ = 0;
    bool interlaced_ = false;
    std::span<const std::uint8_t> palette_;
    std::optional<std::span<const std::uint8_t>> transparency_;
    std::span<const std::uint8_t> exif_;
    std::vector<std::span<const std::uint8_t>> compressed_; // the IDAT chunks' contents
};

} // namespace tessaly
