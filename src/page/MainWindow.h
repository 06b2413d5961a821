#pragma once

#include <QCoroTask>
#include <QMainWindow>
#include <QString>

namespace tessaly {

// The program's one window: it shows the main page (or, in tests, a stand-in) and opens at 640 by 480.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // page: what the window shows, which it takes ownership of; a new MainPage when null.
    explicit MainWindow(QWidget* page = nullptr);

    // Shows the window and brings it to the front. `activationToken` is the desktop's permission to
    // take the focus that came with the launch (on Wayland, focus is refused without one).
    void activate(const QString& activationToken = {});

protected:
    // Closing (and Ctrl+Q) during a job first asks whether to stop it; the window closes once the
    // job has stopped, so it never leaves a half-written video behind.
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> askToStopAndClose();

    bool m_asking = false;
    bool m_stopped = false;
};

} // namespace tessaly
