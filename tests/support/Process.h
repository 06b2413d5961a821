#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessaly::test {

// What a program run to its end left behind. The exit code is -1 when it did not start, crashed or
// was killed.
struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with `input` on its standard input. One that does not start, or does not end within
// the timeout, fails the test and is killed, so a hang cannot outlive its test.
ProcessResult runProcess(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace tessaly::test
