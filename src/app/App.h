#pragma once

#include <optional>

#include <QString>

#include "platform/storage/Storage.h"
#include "platform/ui/Application.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Page.h"

namespace tessaly {

// The application object: shows the main page on the first launch and handles the launches that
// other processes redirect here, chiefly clicks on this process's notifications.
class App : public Application {
    Q_OBJECT
public:
    // `rootPage` is what the first launch shows: the main page, or a stand-in in tests.
    explicit App(PageType rootPage = mainPageType());

    static PageType mainPageType();

    // The process-wide values live in AppState, below the page that uses them; these forward.
    static const QString& UniqueInstanceId();
    static std::optional<StorageFile>& LastFile;

    // Public so that tests can launch without a running Start.
    void OnLaunched(const LaunchActivatedEventArgs& e) override;

private:
    void OnNavigationFailed(Frame* sender, const NavigationFailedEventArgs& e);

    PageType rootPage_;
};

} // namespace tessaly
