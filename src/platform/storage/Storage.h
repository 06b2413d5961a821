#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QCoroTask>
#include <QString>

#include "platform/core/TimeSpan.h"
#include "platform/storage/TemporaryFile.h"

namespace tessaly {

enum class NameCollision {
    // Always a new, empty file; under "name (2).ext", "name (3).ext", ... when the name is taken.
    MakeUnique,
    // The existing file of that name, untouched, or a new empty one.
    OpenExisting,
};

struct MediaLength {
    // Zero when the file holds no media with a known length.
    TimeSpan Duration{0};
};

struct FileSize {
    std::uint64_t Size = 0;
};

// A handle to a file. Handles are plain values over an absolute path: they stay valid as long as the
// process runs and are never persisted. The lower-case members do the work on the calling thread (for
// code that already runs on a worker); the ...Async members run it on the thread pool and resume the
// caller on its own thread.
class LocalFile {
public:
    explicit LocalFile(std::filesystem::path path);

    const std::filesystem::path& path() const noexcept { return path_; }
    QString Path() const;
    QString Name() const;

    MediaLength mediaLength() const;
    FileSize fileSize() const;

    QCoro::Task<MediaLength> mediaLengthAsync() const;
    QCoro::Task<FileSize> fileSizeAsync() const;

    bool operator==(const LocalFile&) const = default;

private:
    std::filesystem::path path_;
};

// A handle to a folder that the user chose or that we created. Every file name given to a folder is
// checked first, so no name can reach outside it.
class WorkingFolder {
public:
    // Fails with an IOError when the path is not an existing folder.
    static WorkingFolder fromPath(const std::filesystem::path& path);

    const std::filesystem::path& path() const noexcept { return path_; }
    QString Path() const;

    LocalFile createFile(const QString& name, NameCollision option) const;
    QCoro::Task<LocalFile> createFileAsync(const QString& name, NameCollision option) const;

    // Moves the finished `file` in under `name`, or the variant MakeUnique would make when the
    // name is taken, never replacing a file; flushed to the disk as TemporaryFile::publish does. Unlike
    // createFile followed by a rename, no moment exists in which the name holds an empty file.
    LocalFile publish(TemporaryFile& file, const QString& name) const;

    // The path a valid name would have in this folder; fails like createFile on an invalid name.
    std::filesystem::path pathOf(const QString& name) const;

    // Fails with an InvalidArgumentError that names the name unless it is a plain file name: not
    // empty, no "/" or NUL, not "." or "..", at most 255 bytes in UTF-8.
    static void checkFileName(const QString& name);

    bool operator==(const WorkingFolder&) const = default;

private:
    explicit WorkingFolder(std::filesystem::path path);
    // `name`'s path, or its first variant, for which `take` returns true.
    std::filesystem::path firstFree(const QString& name,
                                    const std::function<bool(const std::filesystem::path&)>& take) const;
    std::filesystem::path path_;
};

} // namespace tessaly
