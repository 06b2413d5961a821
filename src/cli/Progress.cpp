/*
 * Shows one phase at a time on a stream, as a bar redrawn in place on a live terminal and as
 * occasional plain lines elsewhere. begin() starts a timer that draws whatever report() stored
 * last, so frequent reports cost no output, and finish() stops it and draws once more. The timer
 * needs a running event loop.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include "cli/Terminal.h"

namespace tessaly::cli {

namespace {

bool isLiveTerminal(std::FILE* stream)
{
    const QByteArray term = qgetenv("TERM");
    return ::isatty(::fileno(stream)) == 1 && term != "dumb";
}

constexpr int kBarWidth = 30;

} // namespace

ProgressDisplay::ProgressDisplay(std::FILE* stream) : stream_(stream), live_(isLiveTerminal(stream))
{
    timer_.setInterval(live_ ? 100 : 250);
    connect(&timer_, &QTimer::timeout, this, [this] { draw(false); });
}

ProgressDisplay::~ProgressDisplay()
{
    if (active_) {
        clearLine();
    }
}

void ProgressDisplay::begin(Phase phase)
{
    if (active_) {
        finish();
    }
    phase_ = std::move(phase);
    percent_ = 0;
    // No percentage gives -1, so the first plain line is printed even at 0%.
    printedTenths_ = -1;
    started_ = std::chrono::steady_clock::now();
    active_ = true;
    draw(false);
    timer_.start();
}

void ProgressDisplay::report(double percent)
{
    // The percentage is a single value that no other data depends on, so relaxed ordering is
    // enough.
    percent_.store(std::clamp(percent, 0.0, 100.0), std::memory_order_relaxed);
}

void ProgressDisplay::finish()
{
    if (!active_) {
        return;
    }
    timer_.stop();
    draw(true);
    active_ = false;
}

void ProgressDisplay::message(const QString& text)
{
    // The bar is wiped first and redrawn after, so the message gets a line of its own.
    if (active_ && live_) {
        clearLine();
    }
    std::fprintf(stream_, "%s\n", terminalText(text).constData());
    if (active_ && live_) {
        draw(false);
    }
    std::fflush(stream_);
}

void ProgressDisplay::clearLine()
{
    if (live_) {
        std::fputs("\r\033[2K", stream_);
        std::fflush(stream_);
    }
}

void ProgressDisplay::draw(bool last)
{
    const double percent = percent_.load(std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    QString rate;
    if (phase_.rateScale > 0 && seconds > 0.2 && percent > 0) {
        rate = QStringLiteral("  %1 %2").arg(percent * phase_.rateScale / seconds, 0, 'f', 1).arg(phase_.unit);
    }
    const QString line = QStringLiteral("%1: %2%").arg(phase_.name).arg(int(std::floor(percent)), 3);
    if (live_) {
        // At 50% the bar has 15 of its 30 cells filled.
        const int filled = int(std::round(percent / 100.0 * kBarWidth));
        const QString bar = QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('.'));
        std::fprintf(stream_, "\r\033[2K%s [%s]%s%s", terminalText(line).constData(), bar.toLatin1().constData(),
                     terminalText(rate).constData(), last ? "\n" : "");
    } else {
        // Plain output gets a line only when the tens digit changes: 37% and 39% both give 3, so
        // the second is skipped. A steady climb to 100% prints at most 11 lines.
        const int tenths = int(percent / 10.0);
        if (tenths == printedTenths_) {
            return;
        }
        printedTenths_ = tenths;
        std::fprintf(stream_, "%s%s\n", terminalText(line).constData(), terminalText(rate).constData());
    }
    std::fflush(stream_);
}

} // namespace tessaly::cli
