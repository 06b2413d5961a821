#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "TestEnvironment.h"

// One QApplication for every test binary: widget tests need it, and the rest need an event loop for
// coroutines to resume on. Tests never touch the real user's configuration.
int main(int argc, char** argv)
{
    // What the build tells this binary (the program under test, helpers, artefact folders), unless the
    // caller's environment says otherwise.
    struct Variable {
        const char* name;
        const char* value;
    };
    for (const Variable& variable : std::initializer_list<Variable> TESSALY_TEST_ENVIRONMENT) {
        if (qEnvironmentVariableIsEmpty(variable.name)) {
            qputenv(variable.name, variable.value);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaly-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
