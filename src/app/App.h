#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QWidget>

#include "page/MainWindow.h"
#include "platform/instance/LaunchActivatedEventArgs.h"
#include "platform/storage/Storage.h"

namespace tessaly {

// What the first launch shows in the window, and its name for messages.
struct PageType {
    QString fullName;
    std::function<QWidget*()> create;
};

// The application object: shows the main page on the first launch and handles the launches that
// other processes redirect here, chiefly clicks on this process's notifications.
class App : public QObject {
    Q_OBJECT
public:
    // `rootPage` is what the first launch shows: the main page, or a stand-in in tests.
    explicit App(PageType rootPage = mainPageType());
    ~App() override;

    static PageType mainPageType();

    // The process-wide values live in AppState, below the page that uses them; these forward.
    static const QString& UniqueInstanceId();
    static std::optional<StorageFile>& LastFile;

    // Every launch that reaches this process - its own and those that other processes redirect here.
    void OnLaunched(const LaunchActivatedEventArgs& e);

    // The window, once a launch has shown it.
    MainWindow* window() const { return m_window.get(); }

private:
    PageType m_rootPage;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace tessaly
