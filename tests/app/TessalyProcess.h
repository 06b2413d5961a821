#pragma once

#include <chrono>
#include <memory>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "support/TempDir.h"

namespace tessaly::test {

// One user session for desktop processes: a private runtime folder (where instance sockets live) and
// a private configuration folder. The test process adopts the runtime folder too, so that it can find
// the sockets by key.
class Session {
public:
    Session();
    QProcessEnvironment environment() const;

private:
    TempDir runtime_;
    TempDir config_;
};

// A `tessaly` process of a session, started with TESSALY_TRACE_ACTIVATIONS=1, whose trace lines
// (stderr) can be waited for.
class TessalyProcess {
public:
    TessalyProcess(const Session& session, const QStringList& arguments);
    ~TessalyProcess();

    QProcess& process() { return *process_; }

    // Waits for the next stderr line that starts with `prefix` and returns it; lines before it are
    // passed over for good. Empty when none came within the timeout.
    QString waitForLine(const QString& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every stderr line read so far, complete or not.
    QStringList lines();
    // The key of an instance that reported "instance KEY".
    QString waitForKey();
    // Waits for the end of the process; its exit code, or -1 when it has not ended in time or crashed.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void readAvailable();

    std::unique_ptr<QProcess> process_;
    QString stderr_;
    qsizetype nextLine_ = 0;
};

} // namespace tessaly::test
