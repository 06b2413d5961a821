/*
 * Runs the program under test either to its end, through runTessaly, or as a live TessalyProcess
 * that takes its environment from a Session when it starts. A live process's stderr is gathered in
 * m_stderr, which keeps the whole text for lines(), while m_nextLine marks how far waitForLine has
 * consumed it. Waits must therefore ask for lines in the order in which the process prints them.
 */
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
    // Skipping empty parts drops the piece after the final newline, so "a\nb\n" gives "b".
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
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(m_runtime.path().string()));
}

QProcessEnvironment Session::environment() const
{
    // Variables of the test process reach the program too, unless replaced below.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_runtime.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(m_config.path().string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TESSALY_TRACE_ACTIVATIONS", "1");
    return environment;
}

void Session::adopt() const
{
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config.path().string()));
}

TessalyProcess::TessalyProcess(const Session& session, const QStringList& arguments,
                               const QProcessEnvironment& overrides)
    : m_process(std::make_unique<QProcess>())
{
    QProcessEnvironment environment = session.environment();
    // Inserted last, so that the overrides win over the session's values.
    environment.insert(overrides);
    m_process->setProcessEnvironment(environment);
    m_process->start(QString::fromStdString(tessalyBinary().string()), arguments);
    // gtest's ASSERT macros cannot be used in a constructor, so a failed start is recorded and
    // construction goes on.
    EXPECT_TRUE(m_process->waitForStarted(5000)) << m_process->errorString().toStdString();
}

TessalyProcess::~TessalyProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void TessalyProcess::readAvailable()
{
    m_stderr += QString::fromUtf8(m_process->readAllStandardError());
}

QStringList TessalyProcess::lines()
{
    readAvailable();
    return m_stderr.split(u'\n', Qt::SkipEmptyParts);
}

QString TessalyProcess::waitForLine(const QString& prefix, std::chrono::milliseconds timeout)
{
    QString found;
    waitUntil(
        [&] {
            readAvailable();
            // Takes complete lines only: a tail such as "insta" stays at m_nextLine until its
            // newline has been read.
            for (qsizetype end; (end = m_stderr.indexOf(u'\n', m_nextLine)) >= 0;) {
                const QString line = m_stderr.mid(m_nextLine, end - m_nextLine);
                m_nextLine = end + 1;
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            }
            // The end of the process also ends the wait, with found left empty.
            return m_process->state() == QProcess::NotRunning;
        },
        timeout);
    return found;
}

QString TessalyProcess::waitForKey()
{
    // The prefix is 9 characters long, so "instance abc" yields "abc"; a wait that found nothing
    // yields an empty string.
    return waitForLine(QStringLiteral("instance ")).mid(9);
}

int TessalyProcess::waitForExit(std::chrono::milliseconds timeout)
{
    waitUntil([&] { return m_process->state() == QProcess::NotRunning; }, timeout);
    readAvailable();
    if (m_process->state() != QProcess::NotRunning || m_process->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return m_process->exitCode();
}

} // namespace tessaly::test
