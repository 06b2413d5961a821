#pragma once

#include <filesystem>

#include <QString>

namespace tessaly {

// A path as messages and Qt's file classes take it. Paths on our systems are UTF-8.
inline QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace tessaly
