/*
 * Carries a signal to the event loop through a pipe: the handler writes a byte, and a notifier on
 * the read end calls onStop for the first one. The handlers go in only after the pipe and the
 * notifier are ready, and the destructor takes them out before the pipe closes, so the handler has
 * a pipe to write to while it is installed.
 */
#include "cli/StopSignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/SystemError.h"

namespace tessaly::cli {

namespace {

// The write end of the running instance's pipe, for the handler, which can only read a plain value.
volatile sig_atomic_t signalPipe = -1;
struct sigaction previousInt {};
struct sigaction previousTerm {};

void onSignal(int number)
{
    // Only async-signal-safe calls here: the pipe wakes the event loop, which does the rest.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    // Both signals go back to their default, so a SIGTERM after a Ctrl-C also ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &fallback, nullptr);
    ::sigaction(SIGTERM, &fallback, nullptr);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop))
{
    int ends[2] = {-1, -1};
    // Non-blocking, so the handler can't hang on a full pipe and the loop that empties it ends
    // once nothing is left.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throwSystemError(QStringLiteral("creating the signal pipe"), errno);
    }
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    signalPipe = writeEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(readEnd_.get(), &byte, 1) == 1) {
        }
        if (!received_) {
            received_ = true;
            onStop_();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals()
{
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    notifier_.reset();
    signalPipe = -1;
}

} // namespace tessaly::cli
