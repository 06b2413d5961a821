#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "platform/core/UniqueFd.h"

namespace tessaly {

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, `kill`, a closed terminal or ssh session), turned into a call on
// the event loop's thread. The first one asks for a stop: `onStop` gets its number, so that the work can
// end and remove its files. A second one ends the process at once, as users expect of a second Ctrl-C:
// this process's temporary files are removed first, then the process dies by that signal. Should the
// loop be too busy to get to it, a third one ends the process by the signal's own default.
// A SIGHUP that was ignored when this was made (nohup) stays ignored. One instance at a time; the former
// handlers come back when it is destroyed.
class StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked for the stop; 0 while none came.
    int received() const noexcept { return received_; }
    // What shells make of a process that a signal ended: 128 + its number (130 for SIGINT, 143 for
    // SIGTERM, 129 for SIGHUP), for a stopped run to exit with.
    int exitStatus() const noexcept { return 128 + received_; }

private:
    void onSignal(int signal);

    std::function<void(int)> onStop_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

} // namespace tessaly
