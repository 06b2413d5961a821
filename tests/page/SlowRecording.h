#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tessaly::test {

// A recording on a slow disk or share: a named pipe, so reading its length waits until the test hands
// over the file's bytes. Whatever the test does, the reader is let go before the pipe is removed.
class SlowRecording {
public:
    explicit SlowRecording(std::filesystem::path path) : path_(std::move(path))
    {
        // A reader that stops once it knows enough closes the pipe under the writer.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    }
    ~SlowRecording()
    {
        if (!writer_.joinable()) {
            deliver({});
        }
        writer_.join();
        std::filesystem::remove(path_);
    }
    SlowRecording(const SlowRecording&) = delete;
    SlowRecording& operator=(const SlowRecording&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes of `contents` (nothing when empty) into the pipe once the reader has opened it,
    // waiting at most a few seconds for that.
    void deliver(const std::filesystem::path& contents)
    {
        std::string bytes;
        if (!contents.empty()) {
            std::ifstream in(contents, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        writer_ = std::thread([path = path_, bytes = std::move(bytes)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int fd = -1;
            while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0) {
                return;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
                if (n <= 0) {
                    break;
                }
                written += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }

private:
    std::filesystem::path path_;
    std::thread writer_;
};

} // namespace tessaly::test
