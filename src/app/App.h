#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QWidget>

#include "page/MainWindow.h"
#include "platform/storage/Storage.h"

namespace tessaly {

// What the first launch shows in the window, and its name for messages.
struct PageType {
    QString fullName;
    std::function<QWidget*()> create;
};

// The application object. It shows the main page on the first launch and handles every later launch
// that reaches this process, the same way: those that other processes hand over, and clicks on its
// notifications. A launch whose arguments name "launchFile" opens the video rendered last, when there
// is one; any other launch brings the window up.
class App : public QObject {
    Q_OBJECT
public:
    // `rootPage` is what the first launch shows: the main page, or a stand-in in tests.
    explicit App(PageType rootPage = mainPageType());
    ~App() override;

    static PageType mainPageType();

    // The process-wide values live in AppState, below the page that uses them; these forward.
    static const QString& UniqueInstanceId();
    static std::optional<LocalFile>& LastFile;

    // Handles one launch: its launch arguments and the desktop's permission to take the focus that came
    // with it. Fails with an InvalidOperationError "Failed to load Page " and the page's name when the
    // page cannot be made.
    void launch(const QString& arguments, const QString& activationToken = {});

    // The window, once a launch has shown it.
    MainWindow* window() const { return m_window.get(); }

public Q_SLOTS:
    // launch(), for launches that arrive from the event loop: a failure there is printed and ends the
    // application with exit code 1.
    void onLaunchRequested(const QString& arguments, const QString& activationToken);

private:
    PageType m_rootPage;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace tessaly
