#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <QByteArray>
#include <QString>

namespace tessaly::fuzz {

// The input as text, the way the clipboard or a command line hands it over (invalid UTF-8 becomes
// U+FFFD, as it does there).
inline QString text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A fault the fuzzer should report: print why and abort so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, qPrintable(detail));
    std::abort();
}

// One file per process that every input is written to, for the probes that read files by path.
// It lives in a private folder removed when the process exits normally.
class InputFile {
public:
    explicit InputFile(const char* name)
    {
        char folder[] = "/tmp/tessaly-fuzz-XXXXXX";
        if (!::mkdtemp(folder)) {
            fail("cannot create a temporary folder");
        }
        folder_ = folder;
        path_ = folder_ / name;
    }
    ~InputFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
            fail("cannot write the input file", QString::fromStdString(path_.string()));
        }
        return path_;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace tessaly::fuzz
