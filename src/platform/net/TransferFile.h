#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/storage/TemporaryFile.h"

namespace tessaly {

// The file a response body is written to. The body goes into a hidden temporary file beside the target
// (".<name>.tessaly-part-XXXXXX", a TemporaryFile) and is renamed onto the target only by commit(), so
// the target never holds a partial body, not even after a crash or a power loss. A file that is not
// committed is removed when this object dies, or by the next run when the process was killed. Not
// thread-safe: one transfer writes it.
class TransferFile {
public:
    explicit TransferFile(std::filesystem::path target);
    ~TransferFile();
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    const std::filesystem::path& target() const noexcept { return target_; }
    std::uint64_t size() const noexcept { return size_; }

    // Creates the temporary file; the descriptor stays open until commit() or discard(). Throws IOError.
    void open();
    // Appends bytes; throws IOError (a full disk, a lost folder).
    void write(const char* data, std::size_t length);
    // Flushes the temporary file to the disk and renames it onto the target, replacing what was there.
    // Throws IOError and then leaves no temporary file behind.
    void commit();
    // Closes and removes the temporary file, if there is one.
    void discard() noexcept;

private:
    std::filesystem::path target_;
    std::optional<TemporaryFile> temp_;
    std::uint64_t size_ = 0;
};

} // namespace tessaly
