#include "platform/ui/AsyncSemaphore.h"

#include "platform/core/Error.h"

namespace tessaly {

AsyncSemaphore::AsyncSemaphore(int initialCount, int maxCount) : count_(initialCount), maxCount_(maxCount)
{
    if (maxCount < 1 || initialCount < 0 || initialCount > maxCount) {
        throw InvalidArgumentError(QStringLiteral("a semaphore needs 0 <= initial count (%1) <= maximum count (%2) and a maximum of at least 1")
                                       .arg(initialCount)
                                       .arg(maxCount));
    }
}

bool AsyncSemaphore::Awaiter::await_ready() const noexcept
{
    // A free unit goes to a newcomer only when nobody is queued for it, which keeps the order fair.
    if (semaphore_.count_ > 0 && semaphore_.waiting_.empty()) {
        --semaphore_.count_;
        return true;
    }
    return false;
}

void AsyncSemaphore::Awaiter::await_suspend(std::coroutine_handle<> waiting)
{
    semaphore_.waiting_.push_back(waiting);
}

void AsyncSemaphore::Release()
{
    if (!waiting_.empty()) {
        // The unit passes straight to the first waiter, so no newcomer can take it before that waiter
        // runs.
        auto next = waiting_.front();
        waiting_.pop_front();
        QMetaObject::invokeMethod(&resumer_, [next] { next.resume(); }, Qt::QueuedConnection);
        return;
    }
    if (count_ >= maxCount_) {
        throw InvalidOperationError(QStringLiteral("released a semaphore that is already at its maximum count of %1").arg(maxCount_));
    }
    ++count_;
}

} // namespace tessaly
