/*
 * Walks the boxes of an MP4 file and reads their fields and tables at absolute byte offsets.
 * Mp4File does the positioned reads; BoxList steps from header to header within a range and yields
 * Box positions, which readPayload(), readTable() or a nested BoxList take in turn. ByteReader
 * decodes the fetched bytes, and TableReader hands out one table entry at a time from a buffer it
 * refills. Box sizes and entry counts are compared with the room around them before use, and a
 * contradiction ends in Mp4File::malformed().
 */
#include "platform/media/Mp4Boxes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Error.h"

namespace tessaly::mp4 {

namespace {

// Enough for a few hundred sample-table entries per read, and small beside anything else in memory.
constexpr std::size_t kTableBufferBytes = 16 * 1024;

std::string systemError(int error)
{
    return std::strerror(error);
}

} // namespace

std::string fourccText(std::uint32_t type)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char(type >> (24 - 8 * i));
        // One unprintable byte turns the whole code into hex: a9 6e 61 6d gives "0xa96e616d".
        // Bytes from 0x80 up fail the first test where char is signed and the second where it is
        // not.
        if (c < 0x20 || c > 0x7e) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "0x%08x", type);
            return hex;
        }
        text[std::size_t(i)] = c;
    }
    return text;
}

Mp4File::Mp4File(const std::filesystem::path& path) : path_(path)
{
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid()) {
        throw IOError("cannot open " + path.string() + ": " + systemError(errno));
    }
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) {
        throw IOError("cannot read the size of " + path.string() + ": " + systemError(errno));
    }
    size_ = std::uint64_t(std::max<off_t>(status.st_size, 0));
}

Mp4File::~Mp4File() = default;

std::size_t Mp4File::readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const
{
    std::size_t done = 0;
    // A pread may return less than asked, so the loop resumes at `done`. No read starts at or past
    // the size taken at opening; a return of 0 before that means the file has shrunk since.
    while (done < bytes.size() && offset + done < size_) {
        const ssize_t got = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw IOError("cannot read " + path_.string() + ": " + systemError(errno));
        }
        if (got == 0) {
            break;
        }
        done += std::size_t(got);
    }
    return done;
}

void Mp4File::readExactly(std::uint64_t offset, std::span<std::uint8_t> bytes) const
{
    if (readAt(offset, bytes) != bytes.size()) {
        malformed("the file ends at byte " + std::to_string(size_) + ", inside the boxes it describes");
    }
}

void Mp4File::malformed(const std::string& what) const
{
    throw MediaError(path_.string() + ": " + what);
}

std::optional<Box> BoxList::next()
{
    // The first test keeps the unsigned subtraction from wrapping.
    if (next_ >= end_ || end_ - next_ < 8) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> header{};
    const std::size_t got = file_->readAt(next_, header);
    if (got < 8) {
        file_->malformed("the file ends at byte " + std::to_string(file_->size()) + ", inside a box header");
    }
    // Limited to the bytes really read, so a 64-bit size cut off by the end of the file counts as
    // short instead of coming from the array's zeros.
    ByteReader fields{std::span(header).first(got)};
    const std::uint32_t size32 = fields.u32();
    Box box{.type = fields.u32(), .start = next_, .payload = next_ + 8, .end = 0};
    const std::uint64_t room = end_ - next_;
    std::uint64_t size = size32;
    // A size of 1 announces a 64-bit size after the type; 0 means the box runs to the end of its
    // list. At byte 32, a size of 1 followed by 100 puts the payload at 48 and the end at 132.
    if (size32 == 1) {
        size = fields.u64();
        if (room < 16 || fields.isShort()) {
            file_->malformed("the '" + fourccText(box.type) + "' box at byte " + std::to_string(box.start)
                             + " is cut off inside its 64-bit size");
        }
        box.payload += 8;
    } else if (size32 == 0) {
        size = room;
    }
    // An accepted box is at least as long as its header, so next_ moves forward each time and a
    // walk must end.
    if (size < box.payload - box.start) {
        file_->malformed("the '" + fourccText(box.type) + "' box at byte " + std::to_string(box.start) + " claims "
                         + std::to_string(size) + " bytes, less than its own header");
    }
    // Checked before start + size is formed, so a huge 64-bit size cannot overflow it.
    if (size > room) {
        const std::string holder = topLevel_ ? "the file holds" : "the box around it holds";
        file_->malformed("the '" + fourccText(box.type) + "' box at byte " + std::to_string(box.start) + " claims "
                         + std::to_string(size) + " bytes, more than the " + std::to_string(room) + " " + holder
                         + ": the file is damaged or incomplete");
    }
    box.end = box.start + size;
    next_ = box.end;
    return box;
}

// The list is a copy, so the caller's own position does not move. A malformed box ahead of the
// wanted one still throws.
std::optional<Box> findBox(BoxList boxes, std::uint32_t type)
{
    while (std::optional<Box> box = boxes.next()) {
        if (box->type == type) {
            return box;
        }
    }
    return std::nullopt;
}

void ByteReader::skip(std::size_t count)
{
    bytes(count);
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t count)
{
    // A field that does not fit is dropped whole: a u32 with three bytes left gives 0, and so do
    // the fields after it.
    if (count > remaining()) {
        short_ = true;
        position_ = bytes_.size();
        return {};
    }
    const std::span<const std::uint8_t> taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
}

std::uint64_t ByteReader::take(std::size_t count)
{
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes(count)) {
        value = value << 8 | byte;
    }
    return value;
}

std::vector<std::uint8_t> readPayload(const Mp4File& file, const Box& box, std::size_t limit)
{
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(box.payloadSize(), limit)));
    file.readExactly(box.payload, bytes);
    return bytes;
}

// The buffer holds whole entries only, so none straddles two reads: 12-byte entries give 1365 of
// them, 16380 bytes. `entrySize` must lie between 1 and kTableBufferBytes.
TableReader::TableReader(const Mp4File& file, std::uint64_t offset, std::uint64_t count, std::size_t entrySize)
    : file_(&file), offset_(offset), remaining_(count), entrySize_(entrySize),
      buffer_(std::size_t(std::min<std::uint64_t>(count, kTableBufferBytes / entrySize)) * entrySize)
{
}

ByteReader TableReader::next()
{
    if (remaining_ == 0) {
        file_->malformed("a sample table was read past its last entry");
    }
    // Both start at 0, so the first call fills the buffer too.
    if (position_ == filled_) {
        const std::size_t entries = std::size_t(std::min<std::uint64_t>(remaining_, buffer_.size() / entrySize_));
        filled_ = entries * entrySize_;
        file_->readExactly(offset_, std::span(buffer_).first(filled_));
        offset_ += filled_;
        position_ = 0;
    }
    const ByteReader entry{std::span(buffer_).subspan(position_, entrySize_)};
    position_ += entrySize_;
    --remaining_;
    return entry;
}

Table readTable(const Mp4File& file, const Box& box, std::size_t headerSize, std::uint64_t count,
                std::size_t entrySize)
{
    const std::uint64_t room = box.payloadSize() > headerSize ? box.payloadSize() - headerSize : 0;
    // Dividing the room avoids a product that could overflow. A payload of 412 bytes with a
    // 12-byte header and 4-byte entries allows a count of up to 100.
    if (count > room / entrySize) {
        file.malformed("its '" + fourccText(box.type) + "' table counts " + std::to_string(count)
                       + " entries but holds room for " + std::to_string(room / entrySize));
    }
    return Table{.entries = box.payload + headerSize, .count = count, .entrySize = entrySize};
}

} // namespace tessaly::mp4
