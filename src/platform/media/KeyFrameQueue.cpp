/*
 * Workers claim slide indices in ascending order, prepare the pictures and key frames without
 * holding the lock, and file the results in ready_ under their index. take() waits for its index,
 * removes the result and moves the window on, which lets workers claim more. One mutex guards the
 * counters, the map and the stop flag, and one condition variable serves both sides. A slide's
 * failure travels in its result and surfaces in take().
 */
#include "platform/media/KeyFrameQueue.h"

#include <algorithm>
#include <optional>

#include <pthread.h>

#include "platform/core/Error.h"

namespace tessaly {

KeyFrameQueue::KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                             std::vector<std::uint8_t> parameterSets, int threads, std::size_t window)
    : items_(std::move(items)), layout_(layout), settings_(std::move(settings)), parameterSets_(std::move(parameterSets)),
      window_(std::max<std::size_t>(window, 1))
{
    // No more workers than slides: 8 threads for 3 items gives 3. An empty list still gets one,
    // which returns at once.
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
        // Set under the lock, so a worker between testing its condition and going to sleep cannot
        // miss the wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    // Joins the workers; one that is busy with a slide finishes it first.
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
                // With a window of 2 and nothing taken, slides 0 and 1 may start; slide 2 waits
                // until take(0) sets nextToTake_ to 1.
                return stopping_ || nextToPrepare_ >= items_.size() || nextToPrepare_ < nextToTake_ + window_;
            });
            if (stopping_ || nextToPrepare_ >= items_.size()) {
                return;
            }
            index = nextToPrepare_++;
        }
        Result result;
        try {
            // Built inside the try, so a failure to create it becomes this slide's error instead
            // of escaping the thread and ending the process.
            if (!encoder) {
                encoder.emplace(settings_);
                if (encoder->parameterSets() != parameterSets_) {
                    throw MediaError(std::string("two x264 encoders with the same settings wrote different parameter sets"));
                }
            }
            const Item& item = items_[index];
            result.slide.picture = loadPicture(item.file, layout_);
            result.slide.keyFrame = encoder->encodeKeyFrame(*result.slide.picture);
            const auto size = std::int64_t(result.slide.keyFrame.size());
            if (size > item.budgetBytes) {
                result.slide.keyFrame = encoder->refitKeyFrame(*result.slide.picture, size, item.budgetBytes);
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            ready_.emplace(index, std::move(result));
        }
        // Wakes all, since a single wake-up could go to a worker waiting for the window instead of
        // to take().
        changed_.notify_all();
    }
}

// Each index can be taken once: its result leaves the map, so a second call for it would wait
// forever.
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
    // Rethrown after the window has moved on, so a failed slide does not hold up the workers.
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    return std::move(result.slide);
}

} // namespace tessaly
