// The window without a display to open on: a message that says so and what to use instead, not Qt's
// abort. A platform chosen in QT_QPA_PLATFORM is Qt's to open.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/TessalyProcess.h"

namespace {

TEST(NoDisplay, TheWindowSaysSoAndExitsWithOne)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(variable));
    }
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(QString::fromStdString(tessaly::test::tessalyBinary().string()), {});
    ASSERT_TRUE(window.waitForFinished(10'000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 1);
    EXPECT_EQ(
        window.readAllStandardError(),
        "tessaly: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); use `tessaly compose` "
        "for the command line\n");
}

} // namespace
