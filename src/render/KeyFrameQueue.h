#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/av/LibAv.h"
#include "render/KeyFrameEncoder.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

// A slide made ready on a worker: its key frame, fitted to the slide's budget. The picture is not kept:
// the few slides whose key frame must shrink further when written are decoded again.
struct PreparedSlide {
    std::vector<std::uint8_t> keyFrame;
    KeyFrameTry tried; // the quantiser and size of keyFrame
};

// Decodes and encodes the coming slides on other cores while the muxer writes the current one; each
// worker has an encoder of its own. At most `window` slides are made ready ahead of the one taken last,
// and the pictures being decoded at once take at most `decodeBytes` between them as their headers state
// them (a larger one is decoded alone), so memory stays flat however long the lecture and however
// large its pictures.
class KeyFrameQueue {
public:
    struct Item {
        std::filesystem::path file;
        std::int64_t budgetBytes = 0; // what the key frame may take, as far as this slide alone can tell
    };
    // `parameterSets` are the ones the stream declares; a worker whose encoder writes others fails.
    // `opened`, an encoder with these settings that wrote them, goes to the first worker, which then
    // has none to open.
    KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                  std::vector<std::uint8_t> parameterSets, int threads, std::size_t window, std::int64_t decodeBytes,
                  std::unique_ptr<KeyFrameEncoder> opened = nullptr);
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
    // Waits until a picture of `bytes` may be decoded and counts it in while it lives.
    class DecodeSlot {
    public:
        DecodeSlot(KeyFrameQueue& queue, std::int64_t bytes);
        ~DecodeSlot();
        DecodeSlot(const DecodeSlot&) = delete;
        DecodeSlot& operator=(const DecodeSlot&) = delete;

    private:
        KeyFrameQueue& queue_;
        std::int64_t bytes_;
    };
    void admitDecode(std::int64_t bytes);
    void endDecode(std::int64_t bytes);
    PreparedSlide prepare(KeyFrameEncoder& encoder, const Item& item);

    const std::vector<Item> items_;
    const PictureLayout layout_;
    const KeyFrameSettings settings_;
    const std::vector<std::uint8_t> parameterSets_;
    const std::size_t window_;
    const std::int64_t decodeBytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToPrepare_ = 0;
    std::size_t nextToTake_ = 0;
    std::map<std::size_t, Result> ready_;
    std::int64_t decodingBytes_ = 0; // of the pictures being decoded now
    int decoding_ = 0;
    bool stopping_ = false;
    std::unique_ptr<KeyFrameEncoder> opened_; // until a worker takes it
    // Last, so the workers are joined before anything they use is destroyed.
    std::vector<std::jthread> workers_;
};

} // namespace tessaly
