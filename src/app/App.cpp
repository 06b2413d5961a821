#include "app/App.h"

#include <cstdio>

#include <QApplication>
#include <QMainWindow>

#include "Version.h"
#include "app/QueryString.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "page/MainPage.h"
#include "platform/core/Error.h"
#include "platform/desktop/ActivationToken.h"
#include "platform/desktop/OpenFile.h"

namespace tessaly {

namespace {

// How the message of a window that cannot be made names it.
const QString kMainPageName = QStringLiteral("Tessaly.MainPage");

} // namespace

std::optional<StorageFile>& App::LastFile = AppState::LastFile;

App::App(WindowFactory makeWindow) : m_makeWindow(std::move(makeWindow))
{
    // A click on one of our notifications is a launch of this process with the notification's arguments.
    connect(&completionNotifier(), &DesktopNotifier::activated, this, &App::onLaunchRequested);
}

App::~App() = default;

std::unique_ptr<QWidget> App::makeMainWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QString::fromLatin1(kDisplayName));
    window->resize(640, 480);
    window->setCentralWidget(new MainPage());
    return window;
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
    const bool firstShow = !m_window;
    if (firstShow) {
        try {
            m_window = m_makeWindow();
        } catch (const std::exception& error) {
            // The message below is fixed; the reason is what the user needs to act on.
            std::fprintf(stderr, "%s: making %s failed: %s\n", kProgramName, qPrintable(kMainPageName),
                         qPrintable(describeError(error)));
        }
        if (!m_window) {
            throw InvalidOperationError(QStringLiteral("Failed to load Page ") + kMainPageName);
        }
    }
    traceActivation(QStringLiteral("launch %1 %2").arg(firstShow ? u"navigate" : u"activate", arguments));
    activateWindow(activationToken);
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

void App::activateWindow(const QString& activationToken)
{
    // Qt's Wayland backend hands the token in our environment to the compositor on the next activation
    // request. The first launch's token is there already.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        qputenv(kActivationTokenVariable, activationToken.toUtf8());
    }
    if (m_window->isMinimized()) {
        m_window->showNormal();
    } else {
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
}

} // namespace tessaly
