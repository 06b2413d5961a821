#include "support/TessalyProcess.h"

#include <gtest/gtest.h>

#include "support/Await.h"
#include "support/Process.h"

namespace tessaly::test {

std::filesystem::path tessalyBinary()
{
    return std::filesystem::path(qEnvironmentVariable("TESSALY_BINARY").toStdString());
}

QString RunResult::lastOutLine() const
{
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

RunResult runTessaly(const QStringList& args, const QByteArray& stdinText, std::chrono::milliseconds timeout)
{
    const ProcessResult result = runProcess(QString::fromStdString(tessalyBinary().string()), args, stdinText, timeout);
    return {result.exitCode, QString::fromUtf8(result.out), QString::fromUtf8(result.err)};
}

Session::Session()
{
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_.path().string()));
}

QProcessEnvironment Session::environment() const
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config_.path().string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TESSALY_TRACE_ACTIVATIONS", "1");
    return environment;
}

void Session::adopt() const
{
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.path().string()));
}

TessalyProcess::TessalyProcess(const Session& session, const QStringList& arguments, const QProcessEnvironment& overrides)
    : process_(std::make_unique<QProcess>())
{
    QProcessEnvironment environment = session.environment();
    environment.insert(overrides);
    process_->setProcessEnvironment(environment);
    process_->start(QString::fromStdString(tessalyBinary().string()), arguments);
    EXPECT_TRUE(process_->waitForStarted(5000)) << process_->errorString().toStdString();
}

TessalyProcess::~TessalyProcess()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

void TessalyProcess::readAvailable()
{
    stderr_ += QString::fromUtf8(process_->readAllStandardError());
}

QStringList TessalyProcess::lines()
{
    readAvailable();
    return stderr_.split(u'\n', Qt::SkipEmptyParts);
}

QString TessalyProcess::waitForLine(const QString& prefix, std::chrono::milliseconds timeout)
{
    QString found;
    waitUntil(
        [&] {
            readAvailable();
            for (qsizetype end; (end = stderr_.indexOf(u'\n', nextLine_)) >= 0;) {
                const QString line = stderr_.mid(nextLine_, end - nextLine_);
                nextLine_ = end + 1;
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            }
            return process_->state() == QProcess::NotRunning;
        },
        timeout);
    return found;
}

QString TessalyProcess::waitForKey()
{
    return waitForLine(QStringLiteral("instance ")).mid(9);
}

int TessalyProcess::waitForExit(std::chrono::milliseconds timeout)
{
    waitUntil([&] { return process_->state() == QProcess::NotRunning; }, timeout);
    readAvailable();
    if (process_->state() != QProcess::NotRunning || process_->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process_->exitCode();
}

} // namespace tessaly::test
