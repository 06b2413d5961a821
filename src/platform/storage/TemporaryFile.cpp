#include "platform/storage/TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/SystemError.h"

namespace tessaly {

namespace {

constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kRandomChars = 6;
// A sweeper of another run may take a file between its creation and our lock; a new name is drawn then.
constexpr int kCreationAttempts = 8;

// The temporary files of this process, so that a process that has to end at once can remove them.
// Never destroyed: worker threads may still create or publish files while the process exits.
struct Registry {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

bool registered(const std::filesystem::path& path)
{
    Registry& files = registry();
    std::lock_guard lock(files.mutex);
    return files.paths.count(path) != 0;
}

void forget(const std::filesystem::path& path)
{
    Registry& files = registry();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path);
}

// The label cut to `room` bytes, not inside a UTF-8 sequence.
std::string fitted(const std::string& label, std::size_t room)
{
    if (label.size() <= room) {
        return label;
    }
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xc0) == 0x80) {
        --end;
    }
    return label.substr(0, end);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the file open on `fd`.
bool stillNamed(int fd, const std::filesystem::path& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

// Takes the lock a live file is known by. A file system without locks (some FUSE ones) refuses it; a
// sweeper there cannot lock the file either, and so never takes it for a dead run's.
void lockForLife(int fd, const std::filesystem::path& path)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
            return;
        }
        throwSystemError(QStringLiteral("locking"), path, errno);
    }
}

void flushFolder(const std::filesystem::path& folder)
{
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throwSystemError(QStringLiteral("opening the folder"), folder, errno);
    }
    // Some file systems cannot flush a folder and say so; their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != EOPNOTSUPP) {
        throwSystemError(QStringLiteral("flushing the folder"), folder, errno);
    }
}

// Renames `from` onto `to`; without `replace`, EEXIST when `to` exists. Returns 0 or the errno.
int renameOnto(const std::filesystem::path& from, const std::filesystem::path& to, bool replace)
{
    if (replace) {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // Where a rename cannot refuse to replace (NFS, older file systems), a hard link can.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return errno;
    }
    // No hard links either (FAT): the name is taken by an empty file, replaced at once.
    const UniqueFd reserved(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!reserved.valid()) {
        return errno;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Whether `rest` is what a companion adds to its file's name: one or more further extensions.
bool companionSuffix(const std::string& rest)
{
    static const std::regex pattern(R"((?:\.[A-Za-z0-9]+)+)");
    return std::regex_match(rest, pattern);
}

// The names of the temporary files that `name` may be a companion of: ".tessaly-render-Ab12Cd.mp4
// .sound.m4a" of ".tessaly-render-Ab12Cd.mp4", and, read another way, of ".tessaly-render-Ab12Cd".
std::vector<std::string> companionOwners(const std::string& name)
{
    std::vector<std::string> owners;
    for (std::size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        std::string owner = name.substr(0, dot);
        if (isTemporaryFileName(owner) && companionSuffix(name.substr(dot))) {
            owners.push_back(std::move(owner));
        }
    }
    return owners;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

void removeCompanions(const std::filesystem::path& file)
{
    const std::string own = file.filename().string();
    for (const std::string& name : namesIn(file.parent_path())) {
        if (name.size() > own.size() && name.compare(0, own.size(), own) == 0 &&
            companionSuffix(name.substr(own.size()))) {
            ::unlink((file.parent_path() / name).c_str());
        }
    }
}

// Removes the file if no process holds its lock, checking while we hold it that the name is still the
// file we locked.
bool removeIfDead(const std::filesystem::path& path)
{
    // Read-write: over NFS the lock is a write lock. O_NONBLOCK so that a FIFO of such a name cannot
    // make the run wait.
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false; // live, or a file system where nobody can tell
    }
    return stillNamed(fd.get(), path) && ::unlink(path.c_str()) == 0;
}

} // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, const std::string& role, const std::string& label,
                             const std::string& extension)
{
    const std::string marker = "tessaly-" + role + "-";
    const std::size_t fixed = 1 + marker.size() + kRandomChars + extension.size();
    std::string prefix = ".";
    if (!label.empty() && fixed + 1 < kMaxFileName) {
        prefix += fitted(label, kMaxFileName - fixed - 1) + '.';
    }
    prefix += marker;
    for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
        std::string pattern = (folder / (prefix + std::string(kRandomChars, 'X') + extension)).string();
        UniqueFd fd(::mkostemps(pattern.data(), int(extension.size()), O_CLOEXEC));
        if (!fd.valid()) {
            throwSystemError(QStringLiteral("creating a temporary file in"), folder, errno);
        }
        lockForLife(fd.get(), pattern);
        if (!stillNamed(fd.get(), pattern)) {
            continue; // another run's sweep took it before we held the lock
        }
        Registry& files = registry();
        std::lock_guard lock(files.mutex);
        path_ = pattern;
        fd_ = std::move(fd);
        files.paths.insert(path_);
        return;
    }
    throw IOError(QStringLiteral("creating a temporary file in %1: it was removed as soon as it was made, %2 times")
                      .arg(pathText(folder))
                      .arg(kCreationAttempts));
}

TemporaryFile::~TemporaryFile()
{
    if (!path_.empty()) {
        forget(path_);
        ::unlink(path_.c_str());
    }
}

void TemporaryFile::write(const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd_.get(), data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError(QStringLiteral("writing"), path_, errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void TemporaryFile::flushFile()
{
    while (::fsync(fd_.get()) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        forget(path_);
        ::unlink(path_.c_str());
        const std::filesystem::path failed = std::exchange(path_, {});
        throwSystemError(QStringLiteral("flushing"), failed, error);
    }
}

void TemporaryFile::publish(const std::filesystem::path& target)
{
    moveOnto(target, true);
}

bool TemporaryFile::publishIfFree(const std::filesystem::path& target)
{
    return moveOnto(target, false);
}

bool TemporaryFile::moveOnto(const std::filesystem::path& target, bool replace)
{
    flushFile();
    {
        Registry& files = registry();
        std::lock_guard lock(files.mutex);
        // Not registered: removed by a process that is ending.
        const int result = files.paths.count(path_) == 0 ? ECANCELED : renameOnto(path_, target, replace);
        if (result == EEXIST && !replace) {
            return false;
        }
        files.paths.erase(path_);
        if (result != 0) {
            ::unlink(path_.c_str());
            path_.clear();
            throwSystemError(QStringLiteral("moving a finished file onto"), target, result);
        }
    }
    path_.clear();
    try {
        flushFolder(target.parent_path());
    } catch (const IOError&) {
        ::unlink(target.c_str());
        throw;
    }
    fd_ = UniqueFd();
    return true;
}

bool isTemporaryFileName(const std::string& name)
{
    static const std::regex pattern(R"(\.(?:.+\.)?tessaly-[a-z]+-[A-Za-z0-9]{6}(?:\.[A-Za-z0-9]+)?)");
    return name.size() <= kMaxFileName && std::regex_match(name, pattern);
}

int removeDeadTemporaryFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> temporaries;
    std::vector<std::pair<std::string, std::vector<std::string>>> companions; // name, possible owners
    for (std::string& name : namesIn(folder)) {
        if (isTemporaryFileName(name)) {
            temporaries.push_back(std::move(name));
        } else if (auto owners = companionOwners(name); !owners.empty()) {
            companions.emplace_back(std::move(name), std::move(owners));
        }
    }
    int removed = 0;
    for (const std::string& name : temporaries) {
        // This process's own are live; over NFS a lock of ours would not keep our own sweep out.
        if (!registered(folder / name) && removeIfDead(folder / name)) {
            ++removed;
        }
    }
    // A companion is removed before its file by the code that made it, so one whose file is gone (just
    // removed above, or long ago) is left over.
    const auto gone = [&folder](const std::string& owner) {
        struct stat info {};
        return ::lstat((folder / owner).c_str(), &info) != 0 && errno == ENOENT;
    };
    for (const auto& [name, owners] : companions) {
        if (std::all_of(owners.begin(), owners.end(), gone) && ::unlink((folder / name).c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

void removeTemporaryFiles() noexcept
{
    try {
        Registry& files = registry();
        std::lock_guard lock(files.mutex);
        for (const std::filesystem::path& path : files.paths) {
            removeCompanions(path);
            ::unlink(path.c_str());
        }
        files.paths.clear();
    } catch (...) {
        // Out of memory while the process ends: what is left, the next run in the folder removes.
    }
}

} // namespace tessaly
