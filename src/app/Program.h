#pragma once

#include <functional>

namespace tessaly {

struct Program {
    // Decides from this process's launch whether it runs the application or hands the launch to the
    // running process that holds the launch's instance key; returns the exit code. Errors of the
    // instance registry leave it.
    // `onStarted` runs on the UI thread once the application object exists, when this process runs it.
    static int Main(std::function<void()> onStarted = {});
};

} // namespace tessaly
