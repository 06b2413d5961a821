/*
 * Worker threads claim file indices in order under one mutex, decode with it released, and store
 * each result by index. take() waits for its own index, so decodes may finish in any order. The
 * shared condition variable works both ways: a stored result wakes take(), and a taken one moves
 * the window on and wakes the workers.
 */
#include "platform/media/PictureQueue.h"

#include <algorithm>

namespace tessaly {

PictureQueue::PictureQueue(std::vector<std::filesystem::path> files, PictureLayout layout, int threads,
                           std::size_t window)
    : files_(std::move(files)), layout_(layout), window_(std::max<std::size_t>(window, 1))
{
    const int count = std::clamp<int>(threads, 1, static_cast<int>(std::max<std::size_t>(files_.size(), 1)));
    workers_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

PictureQueue::~PictureQueue()
{
    {
        // Set under the lock, or a worker between testing the condition and sleeping could miss
        // the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();
}

void PictureQueue::work()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] {
                // With a window of 2, files 0 and 1 may start at once; file 2 waits until take(0)
                // sets nextToTake_ to 1.
                return stopping_ || nextToDecode_ >= files_.size() || nextToDecode_ < nextToTake_ + window_;
            });
            if (stopping_ || nextToDecode_ >= files_.size()) {
                return;
            }
            index = nextToDecode_++;
        }
        Decoded result;
        try {
            result.picture = loadPicture(files_[index], layout_);
        } catch (...) {
            // Kept for take() to rethrow; an exception leaving the thread would terminate the
            // program.
            result.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            decoded_.emplace(index, std::move(result));
        }
        changed_.notify_all();
    }
}

av::Frame PictureQueue::take(std::size_t index)
{
    Decoded result;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return decoded_.count(index) != 0; });
        auto found = decoded_.find(index);
        result = std::move(found->second);
        decoded_.erase(found);
        nextToTake_ = index + 1;
    }
    changed_.notify_all();
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    return std::move(result.picture);
}

} // namespace tessaly
