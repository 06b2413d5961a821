#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QWidget>

#include "platform/storage/Storage.h"

namespace tessaly {

// The application object. It shows the main window on the first launch and handles every later launch
// that reaches this process, the same way: those that other processes hand over, and clicks on its
// notifications. A launch whose arguments name "launchFile" opens the video rendered last, when there
// is one; any other launch brings the window up.
class App : public QObject {
    Q_OBJECT
public:
    using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

    // `makeWindow` makes the window that the first launch shows: the main window, or a stand-in in tests.
    explicit App(WindowFactory makeWindow = makeMainWindow);
    ~App() override;

    static std::unique_ptr<QWidget> makeMainWindow();

    // The process-wide values live in AppState, below the page that uses them; these forward.
    static const QString& UniqueInstanceId();
    static std::optional<StorageFile>& LastFile;

    // None until a launch has shown it.
    QWidget* window() const { return m_window.get(); }

    // Handles one launch. Fails with an InvalidOperationError "Failed to load Page Tessaly.MainPage"
    // when the window cannot be made.
    void launch(const QString& arguments, const QString& activationToken = {});

public Q_SLOTS:
    // launch(), for launches that arrive from the event loop: a failure there is printed and ends the
    // application with exit code 1.
    void onLaunchRequested(const QString& arguments, const QString& activationToken);

private:
    void activateWindow(const QString& activationToken);

    WindowFactory m_makeWindow;
    std::unique_ptr<QWidget> m_window;
};

} // namespace tessaly
