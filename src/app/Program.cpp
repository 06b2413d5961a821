#include "app/Program.h"

#include <cstdio>
#include <string>

#include <QApplication>
#include <QDBusError>

#include "Version.h"
#include "app/App.h"
#include "app/QueryString.h"
#include "app/RunsAtExit.h"
#include "app/Trace.h"
#include "page/AppState.h"
#include "platform/core/Error.h"
#include "platform/storage/TemporaryFile.h"

namespace tessaly {

namespace {

// Qt without a display to connect to aborts with advice about reinstalling; the user needs to hear
// that there is none and what works without one. A platform named in QT_QPA_PLATFORM (offscreen, or
// one the user knows better about) is left to Qt.
bool displayMissing()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int Program::Main(const Launch& launch, std::function<void()> onStarted)
{
    if (displayMissing()) {
        std::fprintf(stderr,
                     "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); use `%s compose` "
                     "for the command line\n",
                     kProgramName, kProgramName);
        return 1;
    }
    // Our command line is read before this; Qt gets only the program name so that none of its own
    // options can be smuggled in through launch arguments.
    static int argc = 1;
    static std::string programName = kProgramName;
    static char* argv[] = {programName.data(), nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));

    // An empty or missing "instance" names no owner; such a launch is an ordinary one.
    const std::optional<QString> named = QueryString::parse(launch.arguments).value(u"instance");
    const bool namesKey = named && !named->isEmpty();
    const QString key = namesKey ? *named : App::UniqueInstanceId();

    QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<InstanceService> instance;
    if (bus.isConnected()) {
        instance = InstanceService::claimOrHandOver(bus, key, launch);
        if (!instance) {
            return 0;
        }
        // Nobody held the key the launch names (its owner has ended): this process takes it and starts
        // afresh, and its own notifications must name that key, the one it answers on.
        if (namesKey) {
            AppState::adoptInstanceId(key);
        }
        traceActivation(QStringLiteral("instance ") + App::UniqueInstanceId());
    } else if (namesKey) {
        throw IOError(QStringLiteral("cannot hand the launch to the instance \"%1\": no D-Bus session bus (%2)")
                          .arg(key, bus.lastError().message()));
    } else {
        std::fprintf(stderr,
                     "%s: no D-Bus session bus (%s): other programs cannot hand launches to this window, and its "
                     "notifications cannot be shown\n",
                     kProgramName, qPrintable(bus.lastError().message()));
    }

    App app;
    if (instance) {
        QObject::connect(instance.get(), &InstanceService::launchRequested, &app, &App::onLaunchRequested);
    }
    stopRunsBeforeExit();
    if (onStarted) {
        onStarted();
    }
    app.launch(launch.arguments, launch.activationToken);
    const int status = QApplication::exec();
    // A loop that ended for another reason (a fatal error of a launch) leaves a run suspended, its
    // files unremoved.
    removeTemporaryFiles();
    return status;
}

} // namespace tessaly
