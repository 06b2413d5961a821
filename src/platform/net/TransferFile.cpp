#include "platform/net/TransferFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/SystemError.h"

namespace tessaly {

namespace {


// Room for the dot, ".part-XXXXXX" and a margin below the 255-byte limit of a file name: a long slide
// name is shortened in the temporary name only.
constexpr std::size_t kMaxTempStem = 255 - 1 - 12 - 2;

} // namespace

TransferFile::TransferFile(std::filesystem::path target) : target_(std::move(target)) {}

TransferFile::~TransferFile()
{
    discard();
}

void TransferFile::open()
{
    discard();
    std::string stem = target_.filename().string().substr(0, kMaxTempStem);
    std::string pattern = (target_.parent_path() / ("." + stem + ".part-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throwSystemError(QStringLiteral("creating a temporary file for"), target_, errno);
    }
    fd_ = UniqueFd(fd);
    temp_ = pattern;
    size_ = 0;
}

void TransferFile::write(const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd_.get(), data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError(QStringLiteral("writing"), temp_, errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uint64_t>(written);
    }
}

void TransferFile::commit()
{
    // mkostemp makes the file private to us; the image takes the mode of the file it replaces, or the
    // usual one when there is none.
    struct stat existing {};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 0777) : 0644;
    if (::fchmod(fd_.get(), mode) != 0) {
        const int error = errno;
        discard();
        throwSystemError(QStringLiteral("setting the permissions of"), temp_, error);
    }
    const int fd = fd_.release();
    // close() is where some file systems report a failed write-back, so its result counts.
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        throwSystemError(QStringLiteral("closing"), temp_, error);
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throwSystemError(QStringLiteral("renaming the downloaded file onto"), target_, error);
    }
    temp_.clear();
}

void TransferFile::discard() noexcept
{
    fd_ = UniqueFd();
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace tessaly
