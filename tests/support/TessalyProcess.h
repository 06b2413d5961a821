#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "support/PrivateBus.h"
#include "support/TempDir.h"

namespace tessaly::test {

// The program under test, as the build names it in TESSALY_BINARY.
std::filesystem::path tessalyBinary();

// What a finished run of the program left behind.
struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
    QString lastOutLine() const;
};

// Runs `tessaly <args>` to its end with stdinText on its standard input; fails the test when it does
// not end within the timeout.
RunResult runTessaly(const QStringList& args, const QByteArray& stdinText = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// One user session for desktop processes: a session bus of its own (where instances hold their keys),
// a private runtime folder and a private configuration folder. The test process adopts the runtime
// folder too.
class Session {
public:
    Session();
    QProcessEnvironment environment() const;
    PrivateBus& bus() { return m_bus; }
    // Gives the test process the session's configuration folder too, for programs that the code under
    // test starts with the environment it inherits (a click on a toast starts one).
    void adopt() const;

private:
    PrivateBus m_bus;
    TempDir m_runtime;
    TempDir m_config;
};

// A `tessaly` process of a session, started with TESSALY_TRACE_ACTIVATIONS=1, whose trace lines
// (stderr) can be waited for.
class TessalyProcess {
public:
    // `overrides` replace the session's variables of the same names.
    TessalyProcess(const Session& session, const QStringList& arguments, const QProcessEnvironment& overrides = {});
    ~TessalyProcess();

    QProcess& process() { return *m_process; }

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

    std::unique_ptr<QProcess> m_process;
    QString m_stderr;
    qsizetype m_nextLine = 0;
};

} // namespace tessaly::test
