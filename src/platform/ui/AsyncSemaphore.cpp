#include "platform/ui/AsyncSemaphore.h"

#include "platform/core/Error.h"

namespace tessaly {

AsyncSemaphore::AsyncSemaphore(int initialCount, int maxCount) : m_count(initialCount), m_maxCount(maxCount)
{
    if (maxCount < 1 || initialCount < 0 || initialCount > maxCount) {
        throw InvalidArgumentError(
            QStringLiteral(
                "a semaphore needs 0 <= initial count (%1) <= maximum count (%2) and a maximum of at least 1")
                .arg(initialCount)
                .arg(maxCount));
    }
}

bool AsyncSemaphore::Awaiter::await_ready() const noexcept
{
    // A free unit goes to a newcomer only when nobody is queued for it, which keeps the order fair.
    if (m_semaphore.m_count > 0 && m_semaphore.m_waiting.empty()) {
        --m_semaphore.m_count;
        return true;
    }
    return false;
}

void AsyncSemaphore::Awaiter::await_suspend(std::coroutine_handle<> waiting)
{
    m_semaphore.m_waiting.push_back(waiting);
}

void AsyncSemaphore::release()
{
    if (!m_waiting.empty()) {
        // The unit passes straight to the first waiter, so no newcomer can take it before that waiter
        // runs.
        auto next = m_waiting.front();
        m_waiting.pop_front();
        QMetaObject::invokeMethod(
            &m_resumer, [next] { next.resume(); }, Qt::QueuedConnection);
        return;
    }
    if (m_count >= m_maxCount) {
        throw InvalidOperationError(
            QStringLiteral("released a semaphore that is already at its maximum count of %1").arg(m_maxCount));
    }
    ++m_count;
}

} // namespace tessaly
