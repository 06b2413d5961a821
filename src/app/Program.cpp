#include "app/Program.h"

#include <cstdio>

#include "Version.h"

#include "app/App.h"
#include "app/QueryString.h"
#include "app/RunsAtExit.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "platform/storage/TemporaryFile.h"
#include "platform/instance/AppInstance.h"

namespace tessaly {

namespace {

// Qt without a display to connect to aborts with advice about reinstalling; the user needs to hear
// that there is none and what works without one. A platform named in QT_QPA_PLATFORM (offscreen, or
// one the user knows better about) is left to Qt.
bool displayMissing()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int Program::Main(std::function<void()> onStarted)
{
    if (displayMissing()) {
        std::fprintf(stderr,
                     "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); use `%s compose` "
                     "for the command line\n",
                     kProgramName, kProgramName);
        return 1;
    }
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
    const int status = Application::Start([onStarted] {
        new App();
        stopRunsBeforeExit();
        if (onStarted) {
            onStarted();
        }
    });
    // A loop that ended for another reason (a fatal error of a launch) leaves a run suspended, its
    // files unremoved.
    removeTemporaryFiles();
    return status;
}

} // namespace tessaly
