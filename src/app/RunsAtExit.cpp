#include "app/RunsAtExit.h"

#include <QGuiApplication>

#include "compose/ComposeRun.h"
#include "compose/StopSignals.h"

namespace tessaly {

void stopRunsBeforeExit()
{
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(qGuiApp, &QGuiApplication::lastWindowClosed, app, [] { stopAllRuns(); });
    // The window stays while the run stops, so that the end of the run does not end the loop before
    // the status below is set.
    auto* stopSignals = new StopSignals([](int signal) {
        stopAllRuns();
        whenNoRunIsLeft([signal] { QCoreApplication::exit(128 + signal); });
    });
    stopSignals->setParent(app);
}

} // namespace tessaly
