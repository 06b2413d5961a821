#pragma once

#include <filesystem>

#include <QString>

namespace tessaly {

// The system's words for an errno value ("No such file or directory"); safe on any thread, unlike
// strerror.
QString systemErrorText(int error);

// Throws the IOError of a refused system call in the one form every such message takes:
// "doing path: reason", or "doing: reason" when the path is already in `doing`.
[[noreturn]] void throwSystemError(const QString& doing, const std::filesystem::path& path, int error);
[[noreturn]] void throwSystemError(const QString& doing, int error);

} // namespace tessaly
