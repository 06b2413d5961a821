#include "platform/net/TransferFile.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "platform/core/Error.h"
#include "platform/core/SystemError.h"

namespace tessaly {

TransferFile::TransferFile(std::filesystem::path target) : target_(std::move(target)) {}

TransferFile::~TransferFile()
{
    discard();
}

void TransferFile::open()
{
    discard();
    temp_.emplace(target_.parent_path(), "part", target_.filename().string());
    size_ = 0;
}

void TransferFile::write(const char* data, std::size_t length)
{
    temp_->write(data, length);
    size_ += length;
}

void TransferFile::commit()
{
    // A temporary file is private to us; the image takes the mode of the file it replaces, or the usual
    // one when there is none.
    struct stat existing {};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 0777) : 0644;
    if (::fchmod(temp_->fd(), mode) != 0) {
        const int error = errno;
        const std::filesystem::path failed = temp_->path();
        discard();
        throwSystemError(QStringLiteral("setting the permissions of"), failed, error);
    }
    try {
        temp_->publish(target_);
    } catch (const IOError&) {
        discard();
        throw;
    }
    temp_.reset();
}

void TransferFile::discard() noexcept
{
    temp_.reset();
}

} // namespace tessaly
