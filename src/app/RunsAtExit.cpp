#include "app/RunsAtExit.h"

#include <QGuiApplication>

#include "compose/ComposeRun.h"
#include "compose/StopSignals.h"

namespace tessaly {

QObject* stopRunsBeforeExit()
{
    // The window stays while the run stops, so that the end of the run does not end the loop (with
    // status 0) before the signal's status is set.
    auto* stopSignals = new StopSignals([](int signal) {
        stopAllRuns();
        whenNoRunIsLeft([signal] { QCoreApplication::exit(128 + signal); });
    });
    stopSignals->setParent(QCoreApplication::instance());
    QObject::connect(qGuiApp, &QGuiApplication::lastWindowClosed, stopSignals, [] { stopAllRuns(); });
    return stopSignals;
}

} // namespace tessaly
