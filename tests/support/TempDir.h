#pragma once

#include <filesystem>

#include <QTemporaryDir>

namespace tessaly::test {

// A fresh folder removed with everything in it when the test ends.
class TempDir {
public:
    TempDir() { dir_.setAutoRemove(true); }
    std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }

private:
    QTemporaryDir dir_;
};

} // namespace tessaly::test
