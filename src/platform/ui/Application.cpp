#include "platform/ui/Application.h"

#include <cstdio>
#include <memory>

#include <QApplication>

#include "Version.h"
#include "platform/core/Error.h"
#include "platform/instance/ActivationServer.h"
#include "platform/instance/AppInstance.h"
#include "platform/ui/Window.h"

namespace tessaly {

namespace {

Application* currentApplication = nullptr;

} // namespace

Application::Application()
{
    if (currentApplication) {
        throw InvalidOperationError(QStringLiteral("an application object exists already"));
    }
    currentApplication = this;
}

Application::~Application()
{
    currentApplication = nullptr;
}

Application* Application::Current()
{
    return currentApplication;
}

bool Application::launch(const LaunchActivatedEventArgs& e)
{
    try {
        OnLaunched(e);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, qPrintable(describeError(error)));
        return false;
    }
}

int Application::Start(std::function<void()> callback)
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

    callback();
    std::unique_ptr<Application> application(currentApplication);
    if (!application) {
        throw InvalidOperationError(QStringLiteral("the start callback made no application object"));
    }
    // Listen before the first launch is handled, so that no redirected launch waits on a slow start
    // longer than it must; redirected launches queue up until the event loop runs.
    const auto server = AppInstance::ListenForRedirectedActivations([app = application.get()](LaunchActivatedEventArgs e) {
        if (!app->launch(e)) {
            QCoreApplication::exit(1);
        }
    });
    if (!application->launch(AppInstance::GetActivatedEventArgs())) {
        return 1;
    }
    return QApplication::exec();
}

} // namespace tessaly
