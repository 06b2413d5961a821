/*
 * Turns file names into files inside a chosen folder and reads the length and size of files by
 * path. A name passes checkFileName in pathOf before it is joined to the folder. createFile and
 * publish then share firstFree, which walks the numbered variants until a callback claims one. The
 * handles hold only a path, so each query goes back to the disk, and the Async members copy the
 * handle into a background task.
 */
#include "platform/storage/Storage.h"
#include "platform/core/PathText.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/av/MediaProbe.h"
#include "platform/core/Background.h"
#include "platform/core/Error.h"
#include "platform/core/SystemError.h"

namespace tessaly {

namespace {

// "name (99999).ext" is the last variant tried.
constexpr int kMaxVariant = 100000;

// Creates the file only if nothing of that name exists; returns false when the name is taken.
bool createExclusive(const std::filesystem::path& path)
{
    // O_EXCL makes the test and the creation one step: of two processes racing for a name, one
    // gets the file and the other sees EEXIST and moves on to the next variant.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throwSystemError(QStringLiteral("creating"), path, errno);
    }
    ::close(fd);
    return true;
}

} // namespace

LocalFile::LocalFile(std::filesystem::path path) : path_(std::move(path)) {}

QString LocalFile::Path() const
{
    return pathText(path_);
}

QString LocalFile::Name() const
{
    return pathText(path_.filename());
}

MediaLength LocalFile::mediaLength() const
{
    return {probeMediaDuration(path_)};
}

FileSize LocalFile::fileSize() const
{
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        throwSystemError(QStringLiteral("reading the size of"), path_, errno);
    }
    return {static_cast<std::uint64_t>(info.st_size)};
}

QCoro::Task<MediaLength> LocalFile::mediaLengthAsync() const
{
    auto work = runInBackground([file = *this] { return file.mediaLength(); });
    co_return co_await std::move(work);
}

QCoro::Task<FileSize> LocalFile::fileSizeAsync() const
{
    auto work = runInBackground([file = *this] { return file.fileSize(); });
    co_return co_await std::move(work);
}

WorkingFolder::WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}

WorkingFolder WorkingFolder::fromPath(const std::filesystem::path& path)
{
    std::error_code error;
    // Made absolute here, so a later change of the current directory does not move the folder.
    auto absolute = std::filesystem::absolute(path, error);
    if (error || !std::filesystem::is_directory(absolute, error)) {
        throw IOError(QStringLiteral("%1 is not an existing folder").arg(pathText(path)));
    }
    // Purely textual: "/a/./b/../c" becomes "/a/c". Equality compares these paths, not the folders
    // on disk.
    return WorkingFolder(absolute.lexically_normal());
}

QString WorkingFolder::Path() const
{
    return pathText(path_);
}

void WorkingFolder::checkFileName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 128 times "é" is 256 bytes and is refused.
    const QByteArray bytes = name.toUtf8();
    const char* problem = nullptr;
    if (bytes.isEmpty()) {
        problem = "it is empty";
    } else if (bytes.contains('/')) {
        problem = "it contains a path separator";
    } else if (bytes.contains('\0')) {
        problem = "it contains a NUL character";
    } else if (bytes == "." || bytes == "..") {
        problem = "it names a folder, not a file";
    } else if (bytes.size() > 255) {
        problem = "it is longer than 255 bytes";
    }
    if (problem) {
        throw InvalidArgumentError(
            QStringLiteral("\"%1\" is not a valid file name: %2").arg(name, QLatin1String(problem)));
    }
}

std::filesystem::path WorkingFolder::pathOf(const QString& name) const
{
    checkFileName(name);
    // Relies on the check above: joining a name that starts with "/" would discard path_
    // altogether.
    return path_ / std::filesystem::path(name.toStdString());
}

LocalFile WorkingFolder::createFile(const QString& name, NameCollision option) const
{
    const auto path = pathOf(name);
    switch (option) {
    case NameCollision::OpenExisting: {
        // Without O_TRUNC an existing file keeps its contents. O_NOFOLLOW makes a symbolic link of
        // that name an error instead of opening its target.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            throwSystemError(QStringLiteral("opening"), path, errno);
        }
        ::close(fd);
        return LocalFile(path);
    }
    case NameCollision::MakeUnique:
        return LocalFile(firstFree(name, createExclusive));
    }
    throw InvalidArgumentError(QStringLiteral("unknown collision option for %1").arg(name));
}

// `take` must test and claim in one step, since a separate check could be outdated by the time the
// name is used. What it throws ends the search.
std::filesystem::path WorkingFolder::firstFree(const QString& name,
                                               const std::function<bool(const std::filesystem::path&)>& take) const
{
    const auto path = pathOf(name);
    if (take(path)) {
        return path;
    }
    // Only the last extension is split off: "a.tar.gz" gives "a.tar (2).gz", and ".notes" gives
    // ".notes (2)".
    const auto stem = path.stem().string();
    const auto extension = path.extension().string();
    for (int n = 2; n < kMaxVariant; ++n) {
        auto candidate = path_ / (stem + " (" + std::to_string(n) + ")" + extension);
        if (take(candidate)) {
            return candidate;
        }
    }
    throw IOError(QStringLiteral("no free name for %1 in %2").arg(name, Path()));
}

// A taken candidate leaves `file` as it was, so the same object can be offered to the next name.
// Any other failure throws and removes the temporary file.
LocalFile WorkingFolder::publish(TemporaryFile& file, const QString& name) const
{
    return LocalFile(
        firstFree(name, [&file](const std::filesystem::path& candidate) { return file.publishIfFree(candidate); }));
}

QCoro::Task<LocalFile> WorkingFolder::createFileAsync(const QString& name, NameCollision option) const
{
    // The task owns copies of the folder and the name, so the worker does not depend on the
    // caller's objects.
    auto work = runInBackground([folder = *this, name, option] { return folder.createFile(name, option); });
    co_return co_await std::move(work);
}

} // namespace tessaly
