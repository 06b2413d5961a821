#pragma once

// Reading the box structure of an MP4/QuickTime file in place: headers are read where they lie and
// tables are streamed through a small buffer, so nothing is ever sized from a field of the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/UniqueFd.h"

namespace tessaly::mp4 {

constexpr std::uint32_t fourcc(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// "moov", or the bytes in hex when they are not printable.
std::string fourccText(std::uint32_t type);

// A file opened for reading at any offset.
class Mp4File {
public:
    // IOError when it cannot be opened.
    explicit Mp4File(const std::filesystem::path& path);
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

    // Fills as much of `bytes` as the file holds from `offset` on and returns how much that was.
    // IOError when the system refuses.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    // All of `bytes`, or a MediaError that the file ends early.
    void readExactly(std::uint64_t offset, std::span<std::uint8_t> bytes) const;

    // A MediaError "<path>: <what>".
    [[noreturn]] void malformed(const std::string& what) const;

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

struct Box {
    std::uint32_t type = 0;
    std::uint64_t start = 0;   // of the header
    std::uint64_t payload = 0; // after the header
    std::uint64_t end = 0;

    std::uint64_t payloadSize() const { return end - payload; }
};

// The boxes laid one after another in [begin, end): the top level of a file or a box's payload.
class BoxList {
public:
    BoxList(const Mp4File& file, std::uint64_t begin, std::uint64_t end)
        : file_(&file), next_(begin), end_(end), topLevel_(begin == 0)
    {
    }
    BoxList(const Mp4File& file, const Box& parent) : BoxList(file, parent.payload, parent.end) {}

    // The next box, or none when fewer bytes than a header remain (writers pad with those). A MediaError
    // for a header that cannot be: smaller than itself, or larger than what holds it.
    std::optional<Box> next();

private:
    const Mp4File* file_;
    std::uint64_t next_;
    std::uint64_t end_;
    bool topLevel_; // only the file's own boxes start at its first byte
};

// The first box of that type in the list, if any.
std::optional<Box> findBox(BoxList boxes, std::uint32_t type);

// Big-endian fields from bytes read out of a box. Reading past the end yields zeros and marks the reader
// short, so a parser reads every field and checks once.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return std::uint8_t(take(1)); }
    std::uint16_t u16() { return std::uint16_t(take(2)); }
    std::uint32_t u24() { return std::uint32_t(take(3)); }
    std::uint32_t u32() { return std::uint32_t(take(4)); }
    std::uint64_t u64() { return take(8); }
    void skip(std::size_t count);
    std::span<const std::uint8_t> bytes(std::size_t count);

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool isShort() const { return short_; }

private:
    std::uint64_t take(std::size_t count);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool short_ = false;
};

// The first `limit` bytes of a box's payload (fewer when the box is smaller).
std::vector<std::uint8_t> readPayload(const Mp4File& file, const Box& box, std::size_t limit);

// The fixed-size entries of a sample table, streamed from the file through a small buffer.
class TableReader {
public:
    TableReader(const Mp4File& file, std::uint64_t offset, std::uint64_t count, std::size_t entrySize);

    std::uint64_t remaining() const { return remaining_; }
    // The next entry's bytes, valid until the following call. A MediaError past the last entry.
    ByteReader next();

private:
    const Mp4File* file_;
    std::uint64_t offset_; // of the first entry not yet in the buffer
    std::uint64_t remaining_;
    std::size_t entrySize_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

// Where the entries of a sample table lie in the file.
struct Table {
    std::uint64_t entries = 0; // offset in the file
    std::uint64_t count = 0;
    std::size_t entrySize = 0;

    TableReader reader(const Mp4File& file) const { return TableReader(file, entries, count, entrySize); }
};
// The `count` entries of `entrySize` bytes that follow the first `headerSize` bytes of the box's payload;
// a MediaError when the box cannot hold as many as it counts.
Table readTable(const Mp4File& file, const Box& box, std::size_t headerSize, std::uint64_t count,
                std::size_t entrySize);

} // namespace tessaly::mp4
