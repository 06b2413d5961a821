#include "app/App.h"

#include <cstdio>

#include "Version.h"

#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "page/MainPage.h"
#include "platform/core/Error.h"
#include "platform/instance/Launcher.h"
#include "platform/ui/Window.h"

namespace tessaly {

std::optional<StorageFile>& App::LastFile = AppState::LastFile;

App::App(PageType rootPage) : rootPage_(std::move(rootPage)) {}

PageType App::mainPageType()
{
    return PageType{QStringLiteral("Tessaly.MainPage"), [] { return static_cast<Page*>(new MainPage()); }};
}

const QString& App::UniqueInstanceId()
{
    return AppState::UniqueInstanceId();
}

void App::OnLaunched(const LaunchActivatedEventArgs& e)
{
    const QueryString query = QueryString::parse(e.Arguments);
    // Only the name counts, whatever its value: "launchFile=true", "launchFile=" and "launchFile=false"
    // all open the file. A bare "launchFile" (no "=") is a value without a name, and opens nothing.
    if (query.contains(u"launchFile") && LastFile) {
        traceActivation(QStringLiteral("launch open ") + e.Arguments);
        // Whether the desktop manages to open the file is not ours to observe.
        auto launching = Launcher::LaunchFileAsync(*LastFile);
        return;
    }

    Window* window = Window::Current();
    auto* rootFrame = qobject_cast<Frame*>(window->Content());
    if (!rootFrame) {
        rootFrame = new Frame();
        rootFrame->NavigationFailed([this](Frame* sender, const NavigationFailedEventArgs& failed) {
            OnNavigationFailed(sender, failed);
        });
        window->SetContent(rootFrame);
    }
    const bool navigate = rootFrame->Content() == nullptr;
    if (navigate) {
        rootFrame->Navigate(rootPage_, e.Arguments);
    }
    traceActivation(QStringLiteral("launch %1 %2").arg(navigate ? u"navigate" : u"activate", e.Arguments));
    window->Activate(e.ActivationToken);
}

void App::OnNavigationFailed(Frame*, const NavigationFailedEventArgs& e)
{
    if (e.Exception) {
        // The message below is fixed; the reason is what the user needs to act on.
        std::fprintf(stderr, "%s: making %s failed: %s\n", kProgramName, qPrintable(e.SourcePageType.fullName),
                     qPrintable(describeError(e.Exception)));
    }
    throw InvalidOperationError(QStringLiteral("Failed to load Page ") + e.SourcePageType.fullName);
}

} // namespace tessaly
