#include "app/Program.h"

#include <cstdio>

#include <QApplication>

#include "Version.h"

#include "app/App.h"
#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "platform/core/Error.h"
#include "platform/instance/ActivationServer.h"
#include "platform/instance/AppInstance.h"

namespace tessaly {

namespace {

// True when the launch was handled; false after a fatal error, which has been printed.
bool handleLaunch(App& app, const LaunchActivatedEventArgs& e)
{
    try {
        app.OnLaunched(e);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, qPrintable(describeError(error)));
        return false;
    }
}

// Runs the user interface: hands the application object this process's launch, then redirected
// launches as they come, and returns the exit code when the last window has closed.
int runApplication(const std::function<void()>& onStarted)
{
    // Our command line is read before the UI starts; Qt gets only the program name so that none of
    // its own options can be smuggled in through launch arguments.
    static int argc = 1;
    static char programName[] = "tessaly";
    static char* argv[] = {programName, nullptr};
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("org.tessaly.Tessaly"));

    App app;
    if (onStarted) {
        onStarted();
    }
    // Listen before the first launch is handled, so that no redirected launch waits on a slow start
    // longer than it must; redirected launches queue up until the event loop runs.
    const auto server = AppInstance::ListenForRedirectedActivations([&app](LaunchActivatedEventArgs e) {
        if (!handleLaunch(app, e)) {
            QCoreApplication::exit(1);
        }
    });
    if (!handleLaunch(app, AppInstance::GetActivatedEventArgs())) {
        return 1;
    }
    return QApplication::exec();
}

} // namespace

int Program::Main(std::function<void()> onStarted)
{
    const LaunchActivatedEventArgs launch = AppInstance::GetActivatedEventArgs();
    // An empty or missing "instance" names no owner; such a launch is an ordinary one.
    const std::optional<QString> named = QueryString::parse(launch.Arguments).value(u"instance");
    if (named && !named->isEmpty()) {
        AppInstance instance = AppInstance::FindOrRegisterInstanceForKey(*named);
        if (!instance.IsCurrentInstance()) {
            instance.RedirectActivationTo();
            return 0;
        }
        // The notification's owner is gone: this process takes its key and starts afresh, and its own
        // notifications must name that key, the one it answers on.
        AppState::adoptInstanceId(*named);
    } else {
        AppInstance::FindOrRegisterInstanceForKey(App::UniqueInstanceId());
    }
    traceActivation(QStringLiteral("instance ") + App::UniqueInstanceId());
    return runApplication(onStarted);
}

} // namespace tessaly
