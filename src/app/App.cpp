#include "app/App.h"

#include <cstdio>

#include "Version.h"

#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "page/MainPage.h"
#include "platform/core/Error.h"
#include "platform/instance/Launcher.h"

namespace tessaly {

std::optional<StorageFile>& App::LastFile = AppState::LastFile;

App::App(PageType rootPage) : m_rootPage(std::move(rootPage)) {}

App::~App() = default;

PageType App::mainPageType()
{
    return PageType{QStringLiteral("Tessaly.MainPage"), [] { return static_cast<QWidget*>(new MainPage()); }};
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

    const bool navigate = !m_window;
    if (navigate) {
        QWidget* page = nullptr;
        std::exception_ptr error;
        try {
            page = m_rootPage.create ? m_rootPage.create() : nullptr;
        } catch (...) {
            error = std::current_exception();
        }
        if (page == nullptr) {
            if (error) {
                // The message below is fixed; the reason is what the user needs to act on.
                std::fprintf(stderr, "%s: making %s failed: %s\n", kProgramName, qPrintable(m_rootPage.fullName),
                             qPrintable(describeError(error)));
            }
            throw InvalidOperationError(QStringLiteral("Failed to load Page ") + m_rootPage.fullName);
        }
        page->setProperty("NavigationParameter", e.Arguments);
        m_window = std::make_unique<MainWindow>(page);
    }
    traceActivation(QStringLiteral("launch %1 %2").arg(navigate ? u"navigate" : u"activate", e.Arguments));
    m_window->activate(e.ActivationToken);
}

} // namespace tessaly
