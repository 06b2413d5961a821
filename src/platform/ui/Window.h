#pragma once

#include <QMainWindow>
#include <QString>

namespace tessaly {

// The program's one window. Its content is the root frame.
class Window : public QMainWindow {
    Q_OBJECT
public:
    // The window, made on first use; it needs the QApplication and goes with it.
    static Window* Current();

    QWidget* Content() const { return centralWidget(); }
    // Shows `content` in the window, which takes ownership; the earlier content is deleted.
    void SetContent(QWidget* content);

    // Shows the window and brings it to the front. `activationToken` is the desktop's permission to
    // take the focus that came with the launch (on Wayland, focus is refused without one).
    void Activate(const QString& activationToken = {});

private:
    Window();
};

} // namespace tessaly
