/*
 * Closes and hands over descriptors, with any negative value meaning that nothing is owned.
 */
#include "platform/core/UniqueFd.h"

#include <unistd.h>

namespace tessaly {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        // `old` closes the previous descriptor when this block ends, after fd_ holds the new one.
        UniqueFd old(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int UniqueFd::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace tessaly
