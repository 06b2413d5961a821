#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <QByteArrayView>

namespace tessaly::test {

// A file's whole content; empty when there is no such file.
inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes `bytes` the file's whole content; fails the test when they cannot be written, so a fixture
// that did not land is not mistaken for the program's fault.
inline void writeBytes(const std::filesystem::path& path, QByteArrayView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

} // namespace tessaly::test
