#pragma once

#include <coroutine>
#include <deque>

#include <QObject>

namespace tessaly {

// A semaphore for coroutines on one thread. WaitAsync takes a unit or queues the caller; Release hands
// the unit to the longest-waiting caller (first in, first out), which resumes from the event loop
// rather than inside Release. Not thread-safe: all calls come from the thread it lives on.
class AsyncSemaphore {
public:
    AsyncSemaphore(int initialCount, int maxCount);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    class Awaiter {
    public:
        explicit Awaiter(AsyncSemaphore& semaphore) : semaphore_(semaphore) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        AsyncSemaphore& semaphore_;
    };

    // co_await semaphore.WaitAsync();
    Awaiter WaitAsync() { return Awaiter(*this); }
    // Fails with an InvalidOperationError when the count is already at its maximum.
    void Release();

    int CurrentCount() const noexcept { return count_; }

private:
    int count_;
    int maxCount_;
    std::deque<std::coroutine_handle<>> waiting_;
    QObject resumer_;
};

// Releases a unit taken with WaitAsync when the scope ends, also by an exception.
class SemaphoreLease {
public:
    explicit SemaphoreLease(AsyncSemaphore& semaphore) : semaphore_(semaphore) {}
    SemaphoreLease(const SemaphoreLease&) = delete;
    SemaphoreLease& operator=(const SemaphoreLease&) = delete;
    ~SemaphoreLease() { semaphore_.Release(); }

private:
    AsyncSemaphore& semaphore_;
};

} // namespace tessaly
