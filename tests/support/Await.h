#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

namespace tessaly::test {

// Runs the event loop until the task has finished and returns its result or rethrows its error. A task
// that is still running after the timeout aborts the test binary, so a hang fails fast instead of
// eating CI's time.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto runner = [](QCoro::Task<T> inner, bool& finished, std::exception_ptr& failure, auto& out,
                     QEventLoop& eventLoop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                out.emplace(co_await std::move(inner));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        eventLoop.quit();
    };
    auto running = runner(std::move(task), done, error, result, loop);

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        std::fprintf(stderr, "test task still running after %lld ms: aborting\n",
                     static_cast<long long>(timeout.count()));
        std::abort();
    });
    watchdog.start(timeout);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Processes events until the predicate holds; false when it did not within the timeout.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (predicate() || std::chrono::steady_clock::now() > deadline) {
            loop.quit();
        }
    });
    if (predicate()) {
        return true;
    }
    poll.start(5);
    loop.exec();
    return predicate();
}

} // namespace tessaly::test
