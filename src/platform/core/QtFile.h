#pragma once

#include <filesystem>

#include <QFile>

namespace tessaly {

// Opens the file at `path` for reading into `file`. Qt's file classes take a name as UTF-8 text,
// which not every name on disk is, so the descriptor is opened from the path's own bytes and handed
// to Qt. Returns false when it cannot be opened; systemErrorText(errno) says why.
bool openForReading(QFile& file, const std::filesystem::path& path);

} // namespace tessaly
