#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

namespace tessaly {

namespace {

QPointer<Window>& current()
{
    static QPointer<Window> window;
    return window;
}

// Post routines run at the start of QApplication's destruction, while widgets can still be deleted.
void deleteCurrent()
{
    delete current().data();
}

} // namespace

Window::Window()
{
    setWindowTitle(QStringLiteral("Tessaly"));
    resize(640, 480);
}

Window* Window::Current()
{
    if (!current()) {
        current() = new Window();
        qAddPostRoutine(deleteCurrent);
    }
    return current();
}

void Window::SetContent(QWidget* content)
{
    setCentralWidget(content);
}

void Window::Activate(const QString& activationToken)
{
    // Qt's Wayland backend hands XDG_ACTIVATION_TOKEN to the compositor on the next activation
    // request and then clears it. The first launch's token is in our environment already.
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
