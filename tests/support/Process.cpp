/*
 * Runs one child process synchronously: start, feed the input, wait, then collect both output
 * streams. Problems are recorded as non-fatal test failures, so the caller still receives a
 * result.
 */
#include "support/Process.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace tessaly::test {

ProcessResult runProcess(const QString& program, const QStringList& arguments, const QByteArray& input,
                         std::chrono::milliseconds timeout)
{
    const std::string command = (QStringList(program) + arguments).join(u' ').toStdString();
    QProcess process;
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(10'000)) {
        ADD_FAILURE() << "cannot start " << command << ": " << process.errorString().toStdString();
        return result;
    }
    process.write(input);
    // Signals end of input once the written bytes are out; a program that reads to the end would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << command << " did not end within " << timeout.count() << " ms";
    }
    // A killed child counts as a crash exit, so a timeout also ends in -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace tessaly::test
