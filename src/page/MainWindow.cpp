#include "page/MainWindow.h"

#include <QGuiApplication>

#include "page/MainPage.h"

namespace tessaly {

MainWindow::MainWindow(QWidget* page)
{
    setWindowTitle(QStringLiteral("Tessaly"));
    setCentralWidget(page != nullptr ? page : new MainPage);
    resize(640, 480);
}

void MainWindow::activate(const QString& activationToken)
{
    // Qt's Wayland backend hands XDG_ACTIVATION_TOKEN to the compositor on the next activation request
    // and then clears it. The first launch's token is in our environment already.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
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
