#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

// Decodes and encodes the coming slides on other cores while the muxer writes the current one. The
// workers share a few encoders: an encoder is the largest thing a worker holds (two reconstructed and
// two input pictures in x264 at any setting), and a worker that decodes needs none, so there may be more
// workers than encoders. At most `window` slides are made ready ahead of the one taken last, and the
// pictures being decoded at once take at most `decodeBytes` between them as their headers state them
// (a larger one is decoded alone), so memory stays flat however long the lecture and however large its
// pictures.
class KeyFrameQueue {
public:
    struct Item {
        std::filesystem::path file;
        std::int64_t budgetBytes = 0; // what the key frame may take, as far as this slide alone can tell
    };
    struct Limits {
        int workers = 1;
        int encoders = 1; // at most; each is opened when a worker first finds none free
        std::size_t window = 2;
        std::int64_t decodeBytes = 0;
        int decodes = 2; // pictures decoded at once, as far as decodeBytes allows: their rows are kept
        RowInflation inflation = RowInflation::Whole;
    };
    // `parameterSets` are the ones the stream declares; an encoder that writes others fails its slide.
    // `opened`, an encoder with these settings that wrote them, is the first one the workers use.
    KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                  std::vector<std::uint8_t> parameterSets, Limits limits,
                  std::unique_ptr<KeyFrameEncoder> opened = nullptr);
    ~KeyFrameQueue();
    KeyFrameQueue(const KeyFrameQueue&) = delete;
    KeyFrameQueue& operator=(const KeyFrameQueue&) = delete;

    // What decoding the picture in `file` takes, as its header states its size and depth: at least 4
    // bytes a pixel (its rows widened for the colour conversion), 8 for 16 bits a sample with alpha,
    // and for a PNG its compressed data joined.
    // The frame's size when the header does not say (decoding that file reports why). With rows
    // inflated in bands, a PNG of the layout's size that is not interlaced takes a band's memory.
    static std::int64_t decodingBytes(const std::filesystem::path& file, const PictureLayout& layout,
                                      RowInflation inflation = RowInflation::Whole);

    // The slide of items[index]; take them in order. Rethrows that slide's error.
    PreparedSlide take(std::size_t index);

    // The key frame of items[index], taken already, shrunk further (see KeyFrameEncoder::refitKeyFrame),
    // on one of the workers' encoders: its picture is decoded again.
    std::vector<std::uint8_t> refit(std::size_t index, KeyFrameTry& tried, std::int64_t budgetBytes);

private:
    // A band of rows, the inflater's window and state, the line being widened: what one decode in bands
    // holds, with room to spare.
    static constexpr std::int64_t kBandDecodingBytes = std::int64_t{512} << 10;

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
    // An encoder of the shared ones, for the slide of `index`, while it lives; the earliest slide
    // waiting gets the next one free, as the muxer waits for the slides in order.
    class EncoderLease {
    public:
        EncoderLease(KeyFrameQueue& queue, std::size_t index);
        ~EncoderLease();
        EncoderLease(const EncoderLease&) = delete;
        EncoderLease& operator=(const EncoderLease&) = delete;
        KeyFrameEncoder& encoder() { return *encoder_; }

    private:
        KeyFrameQueue& queue_;
        std::unique_ptr<KeyFrameEncoder> encoder_;
    };
    void admitDecode(std::int64_t bytes);
    void endDecode(std::int64_t bytes);
    std::unique_ptr<KeyFrameEncoder> borrowEncoder(std::size_t index);
    void returnEncoder(std::unique_ptr<KeyFrameEncoder> encoder);
    av::Frame decode(const Item& item);
    PreparedSlide prepare(std::size_t index);

    const std::vector<Item> items_;
    const PictureLayout layout_;
    const KeyFrameSettings settings_;
    const std::vector<std::uint8_t> parameterSets_;
    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToPrepare_ = 0;
    std::size_t nextToTake_ = 0;
    std::map<std::size_t, Result> ready_;
    std::int64_t decodingBytes_ = 0; // of the pictures being decoded now
    int decoding_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<KeyFrameEncoder>> idleEncoders_;
    int encodersOpened_ = 0; // or being opened
    std::set<std::size_t> waitingForEncoder_;
    // Last, so the workers are joined before anything they use is destroyed.
    std::vector<std::jthread> workers_;
};

} // namespace tessaly
