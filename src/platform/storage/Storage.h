#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QCoroTask>
#include <QString>

#include "platform/core/TimeSpan.h"
#include "platform/storage/TemporaryFile.h"

namespace tessaly {

enum class CreationCollisionOption {
    // Always a new, empty file; under "name (2).ext", "name (3).ext", ... when the name is taken.
    GenerateUniqueName,
    // The existing file of that name, untouched, or a new empty one.
    OpenIfExists,
};

struct MusicProperties {
    // Zero when the file holds no media with a known length.
    TimeSpan Duration{0};
};

struct BasicProperties {
    std::uint64_t Size = 0;
};

// A handle to a file. Handles are plain values over an absolute path: they stay valid as long as the
// process runs and are never persisted. The lower-case members do the work on the calling thread (for
// code that already runs on a worker); the ...Async members run it on the thread pool and resume the
// caller on its own thread.
class StorageFile {
public:
    explicit StorageFile(std::filesystem::path path);

    const std::filesystem::path& path() const noexcept { return path_; }
    QString Path() const;
    QString Name() const;

    MusicProperties musicProperties() const;
    BasicProperties basicProperties() const;

    QCoro::Task<MusicProperties> GetMusicPropertiesAsync() const;
    QCoro::Task<BasicProperties> GetBasicPropertiesAsync() const;

    bool operator==(const StorageFile&) const = default;

private:
    std::filesystem::path path_;
};

// A handle to a folder that the user chose or that we created. Every file name given to a folder is
// checked first, so no name can reach outside it.
class StorageFolder {
public:
    // Fails with an IOError when the path is not an existing folder.
    static StorageFolder fromPath(const std::filesystem::path& path);

    const std::filesystem::path& path() const noexcept { return path_; }
    QString Path() const;

    StorageFile createFile(const QString& name, CreationCollisionOption option) const;
    QCoro::Task<StorageFile> CreateFileAsync(const QString& name, CreationCollisionOption option) const;

    // Moves the finished `file` in under `name`, or the variant GenerateUniqueName would make when the
    // name is taken, never replacing a file; flushed to the disk as TemporaryFile::publish does. Unlike
    // createFile followed by a rename, no moment exists in which the name holds an empty file.
    StorageFile publish(TemporaryFile& file, const QString& name) const;

    // The path a valid name would have in this folder; fails like createFile on an invalid name.
    std::filesystem::path pathOf(const QString& name) const;

    // Fails with an InvalidArgumentError that names the name unless it is a plain file name: not
    // empty, no "/" or NUL, not "." or "..", at most 255 bytes in UTF-8.
    static void checkFileName(const QString& name);

    bool operator==(const StorageFolder&) const = default;

private:
    explicit StorageFolder(std::filesystem::path path);
    // `name`'s path, or its first variant, for which `take` returns true.
    std::filesystem::path firstFree(const QString& name,
                                    const std::function<bool(const std::filesystem::path&)>& take) const;
    std::filesystem::path path_;
};

} // namespace tessaly
