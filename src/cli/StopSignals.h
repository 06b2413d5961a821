#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "platform/core/UniqueFd.h"

namespace tessaly::cli {

// Turns the first SIGINT or SIGTERM into a call on the event loop's thread, so the job can be asked
// to stop and clean up. A second signal ends the process at once, as users expect of a second Ctrl-C.
// One instance at a time; the former handlers come back when it is destroyed.
class StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool received() const noexcept { return received_; }

private:
    std::function<void()> onStop_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
};

} // namespace tessaly::cli
