#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

// One QApplication for every test binary: widget tests need it, and the rest need an event loop for
// coroutines to resume on. Tests never touch the real user's configuration.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaly-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
