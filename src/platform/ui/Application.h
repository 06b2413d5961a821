#pragma once

#include <functional>

#include <QObject>

#include "platform/instance/LaunchActivatedEventArgs.h"

namespace tessaly {

// The application object: one per process, made by the callback given to Start, on the UI thread.
// Every launch that reaches this process - its own and those that other processes redirect here -
// arrives in OnLaunched.
class Application : public QObject {
    Q_OBJECT
public:
    Application();
    ~Application() override;

    static Application* Current();

    // Runs the user interface: makes the QApplication, calls `callback` to make the application object,
    // hands it this process's launch, then redirected launches as they come, and returns the exit code
    // when the last window has closed. An error that leaves OnLaunched is fatal: it is printed to
    // stderr and the application ends with exit code 1.
    static int Start(std::function<void()> callback);

protected:
    virtual void OnLaunched(const LaunchActivatedEventArgs& e) = 0;

private:
    // True when the launch was handled; false after a fatal error, which has been printed.
    bool launch(const LaunchActivatedEventArgs& e);
};

} // namespace tessaly
