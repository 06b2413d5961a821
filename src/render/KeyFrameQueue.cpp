#include "render/KeyFrameQueue.h"

#include <algorithm>
#include <memory>

#include <pthread.h>

#include <QFile>
#include <QImageReader>

#include "platform/core/Error.h"
#include "platform/core/QtFile.h"
#include "render/picture/PngDecoding.h"

namespace tessaly {

KeyFrameQueue::KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                             std::vector<std::uint8_t> parameterSets, int threads, std::size_t window,
                             std::int64_t decodeBytes, std::unique_ptr<KeyFrameEncoder> opened)
    : items_(std::move(items)), layout_(layout), settings_(std::move(settings)), parameterSets_(std::move(parameterSets)),
      window_(std::max<std::size_t>(window, 1)), decodeBytes_(decodeBytes), opened_(std::move(opened))
{
    const int count = std::clamp<int>(threads, 1, int(std::max<std::size_t>(items_.size(), 1)));
    workers_.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

KeyFrameQueue::~KeyFrameQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();
    // What the workers kept for their next pictures is not kept by a window that goes on running.
    releaseKeptRowMemory();
}

void KeyFrameQueue::work()
{
    pthread_setname_np(pthread_self(), "slide-encoder"); // for profilers and top

    std::unique_ptr<KeyFrameEncoder> encoder;
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] {
                return stopping_ || nextToPrepare_ >= items_.size() || nextToPrepare_ < nextToTake_ + window_;
            });
            if (stopping_ || nextToPrepare_ >= items_.size()) {
                return;
            }
            index = nextToPrepare_++;
            if (!encoder) {
                encoder = std::move(opened_);
            }
        }
        Result result;
        try {
            if (!encoder) {
                encoder = std::make_unique<KeyFrameEncoder>(settings_);
                if (encoder->parameterSets() != parameterSets_) {
                    throw MediaError(std::string("two x264 encoders with the same settings wrote different parameter sets"));
                }
            }
            result.slide = prepare(*encoder, items_[index]);
        } catch (...) {
            result.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            ready_.emplace(index, std::move(result));
        }
        changed_.notify_all();
    }
}

namespace {

// What decoding the picture in `file` takes, as its header states its size and depth: at least 4 bytes
// a pixel (its rows widened for the colour conversion), 8 for 16 bits a sample with alpha. The frame's
// size when the header does not say (decoding that file reports why).
std::int64_t statedBytes(const std::filesystem::path& file, const PictureLayout& layout)
{
    QFile device;
    // A file that cannot be opened has no stated size; decoding it says why.
    openForReading(device, file);
    QImageReader reader(&device);
    const QSize size = reader.size();
    const QSize counted = size.isValid() && !size.isEmpty() ? size : layout.frame;
    const int bytesPerPixel = std::max(4, int(QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel() / 8));
    return std::int64_t{counted.width()} * counted.height() * bytesPerPixel;
}

} // namespace

PreparedSlide KeyFrameQueue::prepare(KeyFrameEncoder& encoder, const Item& item)
{
    av::Frame picture;
    {
        const DecodeSlot slot(*this, statedBytes(item.file, layout_));
        picture = loadPicture(item.file, layout_);
    }
    PreparedSlide slide;
    slide.keyFrame = encoder.encodeKeyFrame(*picture);
    slide.tried = {encoder.firstQp(), std::int64_t(slide.keyFrame.size())};
    if (slide.tried.bytes > item.budgetBytes) {
        slide.keyFrame = encoder.refitKeyFrame(*picture, slide.tried, item.budgetBytes);
    }
    return slide;
}

KeyFrameQueue::DecodeSlot::DecodeSlot(KeyFrameQueue& queue, std::int64_t bytes) : queue_(queue), bytes_(bytes)
{
    queue_.admitDecode(bytes_);
}

KeyFrameQueue::DecodeSlot::~DecodeSlot()
{
    queue_.endDecode(bytes_);
}

void KeyFrameQueue::admitDecode(std::int64_t bytes)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return decoding_ == 0 || decodingBytes_ + bytes <= decodeBytes_; });
    ++decoding_;
    decodingBytes_ += bytes;
}

void KeyFrameQueue::endDecode(std::int64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        --decoding_;
        decodingBytes_ -= bytes;
    }
    changed_.notify_all();
}

PreparedSlide KeyFrameQueue::take(std::size_t index)
{
    Result result;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.count(index) != 0; });
        auto found = ready_.find(index);
        result = std::move(found->second);
        ready_.erase(found);
        nextToTake_ = index + 1;
    }
    changed_.notify_all();
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    return std::move(result.slide);
}

} // namespace tessaly
