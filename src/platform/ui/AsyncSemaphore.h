#pragma once

#include <coroutine>
#include <deque>

#include <QObject>

namespace tessaly {

// A semaphore for coroutines on one thread. acquire() takes a unit or queues the caller; release()
// hands the unit to the longest-waiting caller (first in, first out), which resumes from the event
// loop rather than inside release(). Not thread-safe: all calls come from the thread it lives on.
class AsyncSemaphore {
public:
    AsyncSemaphore(int initialCount, int maxCount);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    class Awaiter {
    public:
        explicit Awaiter(AsyncSemaphore& semaphore) : m_semaphore(semaphore) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        AsyncSemaphore& m_semaphore;
    };

    // co_await semaphore.acquire();
    Awaiter acquire() { return Awaiter(*this); }
    // Fails with an InvalidOperationError when the count is already at its maximum.
    void release();

    int available() const noexcept { return m_count; }

private:
    int m_count;
    int m_maxCount;
    std::deque<std::coroutine_handle<>> m_waiting;
    QObject m_resumer;
};

// Releases a unit taken with acquire() when the scope ends, also by an exception.
class SemaphoreLease {
public:
    explicit SemaphoreLease(AsyncSemaphore& semaphore) : m_semaphore(semaphore) {}
    SemaphoreLease(const SemaphoreLease&) = delete;
    SemaphoreLease& operator=(const SemaphoreLease&) = delete;
    ~SemaphoreLease() { m_semaphore.release(); }

private:
    AsyncSemaphore& m_semaphore;
};

} // namespace tessaly
