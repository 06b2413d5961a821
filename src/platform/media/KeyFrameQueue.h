#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/KeyFrameEncoder.h"
#include "platform/media/LibAv.h"
#include "platform/media/SlidePicture.h"

namespace tessaly {

// A slide made ready on a worker: its picture and its key frame, fitted to the slide's budget.
struct PreparedSlide {
    av::Frame picture;
    std::vector<std::uint8_t> keyFrame;
};

// Decodes and encodes the coming slides on other cores while the muxer writes the current one; each
// worker has an encoder of its own. At most `window` slides are made ready ahead of the one taken last,
// so memory stays flat however long the lecture.
class KeyFrameQueue {
public:
    struct Item {
        std::filesystem::path file;
        std::int64_t budgetBytes = 0; // what the key frame may take, as far as this slide alone can tell
    };
    // `parameterSets` are the ones the stream declares; a worker whose encoder writes others fails.
    KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                  std::vector<std::uint8_t> parameterSets, int threads, std::size_t window);
    ~KeyFrameQueue();
    KeyFrameQueue(const KeyFrameQueue&) = delete;
    KeyFrameQueue& operator=(const KeyFrameQueue&) = delete;

    // The slide of items[index]; take them in order. Rethrows that slide's error.
    PreparedSlide take(std::size_t index);

private:
    struct Result {
        PreparedSlide slide;
        std::exception_ptr error;
    };
    void work();

    const std::vector<Item> items_;
    const PictureLayout layout_;
    const KeyFrameSettings settings_;
    const std::vector<std::uint8_t> parameterSets_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToPrepare_ = 0;
    std::size_t nextToTake_ = 0;
    std::map<std::size_t, Result> ready_;
    bool stopping_ = false;
    // Last, so the workers are joined before anything they use is destroyed.
    std::vector<std::jthread> workers_;
};

} // namespace tessaly
