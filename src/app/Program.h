#pragma once

#include <functional>

#include "platform/desktop/InstanceService.h"

namespace tessaly {

struct Program {
    // Runs the application for this process's launch, or hands the launch to the running process that
    // holds the instance key its arguments name; returns the exit code. A launch that names a key needs
    // the session bus, and fails without one; errors of the bus and of the first launch leave it.
    // `onStarted` runs once the application object exists, when this process runs it.
    static int Main(const Launch& launch, std::function<void()> onStarted = {});
};

} // namespace tessaly
