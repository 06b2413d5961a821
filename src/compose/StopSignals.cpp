#include "compose/StopSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/SystemError.h"
#include "platform/storage/TemporaryFile.h"

namespace tessaly {

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// What the handler can reach: plain values only.
volatile sig_atomic_t signalPipe = -1;
volatile sig_atomic_t signalsSeen = 0;
std::array<struct sigaction, kStopSignals.size()> previous{};

void restoreDefaults()
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const int number : kStopSignals) {
        ::sigaction(number, &fallback, nullptr);
    }
}

void handle(int number)
{
    // Only async-signal-safe calls here: the pipe wakes the event loop, which does the rest.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    signalsSeen = signalsSeen + 1;
    if (signalsSeen >= 2) {
        restoreDefaults();
    }
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop))
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throwSystemError(QStringLiteral("creating the signal pipe"), errno);
    }
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    signalPipe = writeEnd_.get();
    signalsSeen = 0;
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(readEnd_.get(), &byte, 1) == 1) {
            onSignal(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        ::sigaction(kStopSignals[i], nullptr, &previous[i]);
        // A SIGHUP ignored from the start is nohup's: the run is meant to outlive the terminal. SIGINT
        // is caught even when ignored, as ffmpeg does, so that a script's `kill -INT` of a job it
        // started in the background (which starts with SIGINT ignored) still stops it.
        if (kStopSignals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(kStopSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        ::sigaction(kStopSignals[i], &previous[i], nullptr);
    }
    notifier_.reset();
    signalPipe = -1;
}

void StopSignals::onSignal(int signal)
{
    if (received_ == 0) {
        received_ = signal;
        // A closed terminal or ssh session takes the pipes of standard error with it: writing the last
        // words there must fail, not end the process before its files are removed.
        std::signal(SIGPIPE, SIG_IGN);
        onStop_(signal);
        return;
    }
    // The work had its chance to end in order; what it has not removed goes now.
    removeTemporaryFiles();
    restoreDefaults();
    ::raise(signal);
    std::_Exit(128 + signal);
}

} // namespace tessaly
