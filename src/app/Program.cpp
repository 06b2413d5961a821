#include "app/Program.h"

#include "app/App.h"
#include "app/QueryString.h"
#include "app/Trace.h"
#include "platform/instance/AppInstance.h"

namespace tessaly {

namespace {

int start(const std::function<void()>& onStarted)
{
    return Application::Start([onStarted] {
        new App();
        if (onStarted) {
            onStarted();
        }
    });
}

int registerAndStart(const QString& key, const std::function<void()>& onStarted)
{
    AppInstance::FindOrRegisterInstanceForKey(key);
    traceActivation(QStringLiteral("instance ") + key);
    return start(onStarted);
}

} // namespace

int Program::Main(std::function<void()> onStarted)
{
    const LaunchActivatedEventArgs launch = AppInstance::GetActivatedEventArgs();
    if (!launch.Arguments.isEmpty()) {
        // An empty or missing "instance" names no owner; such a launch is an ordinary one below.
        const std::optional<QString> key = QueryString::parse(launch.Arguments).value(u"instance");
        if (key && !key->isEmpty()) {
            AppInstance instance = AppInstance::FindOrRegisterInstanceForKey(*key);
            if (!instance.IsCurrentInstance()) {
                instance.RedirectActivationTo();
                return 0;
            }
            // The notification's owner is gone: this process takes its key and starts afresh.
            traceActivation(QStringLiteral("instance ") + *key);
            return start(onStarted);
        }
    }
    // Never taken on Linux, where nothing recommends an instance; kept so the routing reads whole.
    if (auto recommended = AppInstance::RecommendedInstance()) {
        recommended->RedirectActivationTo();
        return 0;
    }
    return registerAndStart(App::UniqueInstanceId(), onStarted);
}

} // namespace tessaly
