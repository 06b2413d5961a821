#include "render/KeyFrameQueue.h"

#include <algorithm>
#include <optional>

#include <pthread.h>

#include <QImageReader>

#include "platform/core/Error.h"

namespace tessaly {

KeyFrameQueue::KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                             std::vector<std::uint8_t> parameterSets, int threads, std::size_t window,
                             std::int64_t decodePixels)
    : items_(std::move(items)), layout_(layout), settings_(std::move(settings)), parameterSets_(std::move(parameterSets)),
      window_(std::max<std::size_t>(window, 1)), decodePixels_(decodePixels)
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
}

void KeyFrameQueue::work()
{
    pthread_setname_np(pthread_self(), "slide-encoder"); // for profilers and top

    std::optional<KeyFrameEncoder> encoder;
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
        }
        Result result;
        try {
            if (!encoder) {
                encoder.emplace(settings_);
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

// The pixels of the picture in `file` as its header states them; the frame's when the header does not
// say (decoding that file reports why).
std::int64_t statedPixels(const std::filesystem::path& file, const PictureLayout& layout)
{
    const QSize size = QImageReader(QString::fromStdString(file.string())).size();
    const QSize counted = size.isValid() && !size.isEmpty() ? size : layout.frame;
    return std::int64_t{counted.width()} * counted.height();
}

} // namespace

PreparedSlide KeyFrameQueue::prepare(KeyFrameEncoder& encoder, const Item& item)
{
    av::Frame picture;
    {
        const DecodeSlot slot(*this, statedPixels(item.file, layout_));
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

KeyFrameQueue::DecodeSlot::DecodeSlot(KeyFrameQueue& queue, std::int64_t pixels) : queue_(queue), pixels_(pixels)
{
    queue_.admitDecode(pixels_);
}

KeyFrameQueue::DecodeSlot::~DecodeSlot()
{
    queue_.endDecode(pixels_);
}

void KeyFrameQueue::admitDecode(std::int64_t pixels)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return decoding_ == 0 || decodingPixels_ + pixels <= decodePixels_; });
    ++decoding_;
    decodingPixels_ += pixels;
}

void KeyFrameQueue::endDecode(std::int64_t pixels)
{
    {
        std::lock_guard lock(mutex_);
        --decoding_;
        decodingPixels_ -= pixels;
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
