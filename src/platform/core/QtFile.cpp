/*
 * Opens a descriptor and passes its ownership to a QFile.
 */
#include "platform/core/QtFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tessaly {

bool openForReading(QFile& file, const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // Set after the close, which may change errno itself; callers read it for the reason.
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace tessaly
