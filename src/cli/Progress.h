#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>

#include <QObject>
#include <QString>
#include <QTimer>

namespace tessaly::cli {

// Shows the progress of one phase at a time on a stream (standard error): a live bar with the phase,
// the percentage and the rate when the stream is a terminal, and a plain line at every tenth of the
// way otherwise, so that logs stay short. The engine reports from its worker threads; those reports
// only store numbers, and the display is drawn by a timer on the thread that owns this object.
class ProgressDisplay : public QObject {
public:
    // unit names what the rate counts ("slides"); rateScale turns one percent of the phase into
    // that many units (0 shows no rate).
    struct Phase {
        QString name;
        QString unit;
        double rateScale = 0;
    };

    explicit ProgressDisplay(std::FILE* stream);
    ~ProgressDisplay() override;

    void begin(Phase phase);
    // Thread-safe; percent from 0 to 100.
    void report(double percent);
    // Draws the last state and ends the phase's line.
    void finish();
    // Prints a line of its own, keeping the bar intact below it.
    void message(const QString& text);

private:
    void draw(bool last);
    void clearLine();

    std::FILE* stream_;
    bool live_;
    QTimer timer_;
    Phase phase_;
    bool active_ = false;
    std::atomic<double> percent_{0};
    int printedTenths_ = -1;
    std::chrono::steady_clock::time_point started_;
};

} // namespace tessaly::cli
