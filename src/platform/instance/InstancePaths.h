#pragma once

#include <filesystem>

#include <QString>

namespace tessaly {

// Where the owner of an instance key listens and the file whose lock says the key is held. Both live in
// a folder that only this user can enter: "tessaly" in $XDG_RUNTIME_DIR, or /tmp/tessaly-<uid> when the
// session has no runtime folder. The file names come from a hash of the key, so any key, of any length
// or content, gives a short, safe name. Fails with an IOError when the folder cannot be made private.
std::filesystem::path instanceSocketPath(const QString& key);
std::filesystem::path instanceLockPath(const QString& key);

} // namespace tessaly
