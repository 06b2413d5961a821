/*
 * Keeps one launch size and windowing mode for the whole process and applies them to a window on
 * request. The setters only store values; an open window changes when applyLaunchSize is called.
 */
#include "platform/ui/ApplicationView.h"

#include <QWidget>

namespace tessaly {

namespace {

struct LaunchView {
    // A default QSize is invalid, so the mode alone resizes nothing until a size is set.
    QSize size;
    ApplicationViewWindowingMode mode = ApplicationViewWindowingMode::Auto;
};

LaunchView& launchView()
{
    static LaunchView view;
    return view;
}

} // namespace

QSize ApplicationView::PreferredLaunchViewSize()
{
    return launchView().size;
}

void ApplicationView::setPreferredLaunchViewSize(QSize size)
{
    launchView().size = size;
}

ApplicationViewWindowingMode ApplicationView::PreferredLaunchWindowingMode()
{
    return launchView().mode;
}

void ApplicationView::setPreferredLaunchWindowingMode(ApplicationViewWindowingMode mode)
{
    launchView().mode = mode;
}

void ApplicationView::applyLaunchSize(QWidget* window)
{
    static constexpr const char* kLaunchSized = "tessalyLaunchSized";
    const LaunchView& view = launchView();
    // The mark lives on the window and is set only when a resize really happens, so a call made
    // before the mode or size is set does not use up the window's one chance.
    if (view.mode == ApplicationViewWindowingMode::PreferredLaunchViewSize && view.size.isValid() &&
        !window->property(kLaunchSized).toBool()) {
        window->setProperty(kLaunchSized, true);
        window->resize(view.size);
    }
}

} // namespace tessaly
