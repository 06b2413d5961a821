#include "app/App.h"

#include <cstdio>

#include <QCoreApplication>

#include "Version.h"
#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "page/MainPage.h"
#include "platform/core/Error.h"
#include "platform/desktop/OpenFile.h"

namespace tessaly {

std::optional<LocalFile>& App::LastFile = AppState::LastFile;

App::App(PageType rootPage) : m_rootPage(std::move(rootPage))
{
    // A click on one of our notifications is a launch of this process with the notification's arguments.
    connect(&completionNotifier(), &DesktopNotifier::activated, this, &App::onLaunchRequested);
}

App::~App() = default;

PageType App::mainPageType()
{
    return PageType{QStringLiteral("Tessaly.MainPage"), [] { return static_cast<QWidget*>(new MainPage()); }};
}

const QString& App::UniqueInstanceId()
{
    return AppState::UniqueInstanceId();
}

void App::launch(const QString& arguments, const QString& activationToken)
{
    const QueryString query = QueryString::parse(arguments);
    // Only the name counts, whatever its value: "launchFile=true", "launchFile=" and "launchFile=false"
    // all open the file. A bare "launchFile" (no "=") is a value without a name, and opens nothing.
    if (query.contains(u"launchFile") && LastFile) {
        traceActivation(QStringLiteral("launch open ") + arguments);
        // Whether the desktop manages to open the file is not ours to observe.
        openFile(LastFile->path(), activationToken);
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
        // The page may read what it was launched with, as any widget reads a property.
        page->setProperty("launchArguments", arguments);
        m_window = std::make_unique<MainWindow>(page);
    }
    traceActivation(QStringLiteral("launch %1 %2").arg(navigate ? u"navigate" : u"activate", arguments));
    m_window->activate(activationToken);
}

void App::onLaunchRequested(const QString& arguments, const QString& activationToken)
{
    try {
        launch(arguments, activationToken);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, qPrintable(describeError(error)));
        QCoreApplication::exit(1);
    }
}

} // namespace tessaly
