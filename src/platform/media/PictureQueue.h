#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/LibAv.h"
#include "platform/media/SlidePicture.h"

namespace tessaly {

// Decodes the coming slides on other cores while the current one is encoded. At most `window`
// pictures are decoded ahead of the one taken last, so memory stays flat however long the lecture.
class PictureQueue {
public:
    PictureQueue(std::vector<std::filesystem::path> files, PictureLayout layout, int threads, std::size_t window);
    ~PictureQueue();
    PictureQueue(const PictureQueue&) = delete;
    PictureQueue& operator=(const PictureQueue&) = delete;

    // The picture of files[index]; take them in order. Rethrows that file's decoding error.
    av::Frame take(std::size_t index);

private:
    struct Decoded {
        av::Frame picture;
        std::exception_ptr error;
    };
    void work();

    const std::vector<std::filesystem::path> files_;
    const PictureLayout layout_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToDecode_ = 0;
    std::size_t nextToTake_ = 0;
    std::map<std::size_t, Decoded> decoded_;
    bool stopping_ = false;
    // Last, so the workers are joined before anything they use is destroyed.
    std::vector<std::jthread> workers_;
};

} // namespace tessaly
