#include "page/MainWindow.h"

#include <QGuiApplication>

#include "page/MainPage.h"
#include "platform/desktop/ActivationToken.h"

namespace tessaly {

MainWindow::MainWindow(QWidget* page)
{
    setWindowTitle(QStringLiteral("Tessaly"));
    setCentralWidget(page != nullptr ? page : new MainPage);
    resize(640, 480);
}

void MainWindow::activate(const QString& activationToken)
{
    // Qt's Wayland backend hands the token in our environment to the compositor on the next activation
    // request and then clears it. The first launch's token is there already.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        qputenv(kActivationTokenVariable, activationToken.toUtf8());
    }
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

} // namespace tessaly
