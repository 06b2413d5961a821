#include "render/picture/PictureCompleteness.h"

#include <cstdlib>

namespace tessaly {

namespace {

std::uint32_t littleEndian16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return littleEndian16(p) | littleEndian16(p + 2) << 16;
}

// Steps over a GIF colour table when `flags` (a screen's or an image's) says one follows.
std::size_t afterColourTable(std::size_t at, std::uint8_t flags)
{
    return (flags & 0x80) != 0 ? at + 3 * (std::size_t{2} << (flags & 7)) : at;
}

// Steps over a chain of GIF data sub-blocks and its zero terminator; 0 when the file ends first.
std::size_t afterSubBlocks(std::span<const std::uint8_t> file, std::size_t at)
{
    while (at < file.size()) {
        const std::uint8_t length = file[at++];
        if (length == 0) {
            return at;
        }
        at += length;
    }
    return 0;
}

} // namespace

bool gifFirstImageComplete(std::span<const std::uint8_t> file)
{
    constexpr std::size_t kScreenEnd = 13; // signature, version, logical screen descriptor
    if (file.size() < kScreenEnd) {
        return false;
    }
    std::size_t at = afterColourTable(kScreenEnd, file[10]);
    while (at < file.size()) {
        const std::uint8_t introducer = file[at++];
        if (introducer == 0x21) { // an extension: its label, then sub-blocks
            at = at < file.size() ? afterSubBlocks(file, at + 1) : 0;
        } else if (introducer == 0x2c) { // an image: its descriptor, colours, code size, sub-blocks
            if (file.size() - at < 10) {
                return false;
            }
            at = afterColourTable(at + 9, file[at + 8]) + 1;
            return at < file.size() && afterSubBlocks(file, at) != 0;
        } else {
            return false; // the trailer before any image, or no GIF block at all
        }
        if (at == 0) {
            return false;
        }
    }
    return false;
}

bool bmpRowsComplete(std::span<const std::uint8_t> file)
{
    constexpr std::size_t kFileHeader = 14;
    if (file.size() < kFileHeader + 12) {
        return false;
    }
    const std::uint64_t pixelsAt = littleEndian32(file.data() + 10);
    const std::uint32_t headerSize = littleEndian32(file.data() + kFileHeader);
    const std::uint8_t* info = file.data() + kFileHeader;
    std::uint64_t width = 0, height = 0, bitsPerPixel = 0;
    if (headerSize == 12) { // OS/2's, never compressed
        width = littleEndian16(info + 4);
        height = littleEndian16(info + 6);
        bitsPerPixel = littleEndian16(info + 10);
    } else {
        if (headerSize < 40 || file.size() < kFileHeader + 40) {
            return false;
        }
        const std::uint32_t compression = littleEndian32(info + 16);
        constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
        if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
            return true;
        }
        // Negative sizes are legal (a negative height stores the rows top down).
        width = std::uint64_t(std::llabs(std::int32_t(littleEndian32(info + 4))));
        height = std::uint64_t(std::llabs(std::int32_t(littleEndian32(info + 8))));
        bitsPerPixel = littleEndian16(info + 14);
    }
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    if (height != 0 && rowBytes > file.size() / height) {
        return false;
    }
    return pixelsAt <= file.size() - rowBytes * height;
}

} // namespace tessaly
