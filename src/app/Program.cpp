#include "app/Program.h"

#include "app/App.h"
#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "platform/instance/AppInstance.h"

namespace tessaly {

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
    return Application::Start([onStarted] {
        new App();
        if (onStarted) {
            onStarted();
        }
    });
}

} // namespace tessaly
