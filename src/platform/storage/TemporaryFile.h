#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/core/UniqueFd.h"

namespace tessaly {

// A hidden file of this process in a working folder for work in progress (a download's body, a video
// being rendered), named ".[label.]tessaly-ROLE-XXXXXX[extension]". An exclusive flock() on it, held
// for as long as this object lives, tells a live run's file from one a killed run left: only the kernel
// releases that lock when a process dies, whatever killed it, and it holds across the processes of a
// folder shared between sandboxes or, over NFS, machines, where a process id would not.
//
// Files whose names extend a temporary file's name by a further extension (".tessaly-render-Ab12Cd.mp4
// .sound.m4a", made beside it by the code that writes the sound) are its companions: they belong to
// it and go with it.
//
// Not thread-safe itself; the files of all objects are known to the process (removeTemporaryFiles).
class TemporaryFile {
public:
    // Creates the file, empty and readable only by us. `role` is a lower-case word ("render", "part");
    // a long `label` is shortened so the name fits. Throws IOError.
    TemporaryFile(const std::filesystem::path& folder, const std::string& role, const std::string& label = {},
                  const std::string& extension = {});
    // Removes the file unless it was published.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // The descriptor the lock is held on, open for writing.
    int fd() const noexcept { return fd_.get(); }
    // Appends all of `data` through fd(); throws IOError (a full disk, a lost folder).
    void write(const char* data, std::size_t length);

    // Flushes the file's data to the disk, renames it onto `target` (replacing what was there) and flushes
    // the folder, so that after a power loss `target` is either what it was or the whole new file, never an
    // empty or partial one. Throws IOError and then leaves no temporary file.
    void publish(const std::filesystem::path& target);
    // The same, but never replaces: false, with nothing changed, when `target` exists.
    bool publishIfFree(const std::filesystem::path& target);

private:
    void flushFile();
    bool moveOnto(const std::filesystem::path& target, bool replace);
    std::filesystem::path path_;
    UniqueFd fd_;
};

// Whether `name` is a temporary file's name (not a companion's).
bool isTemporaryFileName(const std::string& name);

// Removes from `folder` the temporary files, with their companions, of runs that are no longer running,
// and companions left without their file. Files of live runs, in this process or another, and every
// other file stay. Returns how many files went; failures to remove are not errors (the next run tries
// again). To be called before a run puts files of its own there.
int removeDeadTemporaryFiles(const std::filesystem::path& folder);

// Removes every temporary file of this process and their companions, for a process that has to end at
// once (a second Ctrl-C): its own objects never get to run their destructors.
void removeTemporaryFiles() noexcept;

} // namespace tessaly
