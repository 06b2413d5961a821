#pragma once

#include <QSize>

class QWidget;

namespace tessaly {

enum class ApplicationViewWindowingMode {
    // The window manager decides.
    Auto,
    // The window opens at PreferredLaunchViewSize.
    PreferredLaunchViewSize,
};

// The size the window opens at. A page sets it while it loads; the window reads it before it is first
// shown. Lives for the process: nothing of it is stored.
class ApplicationView {
public:
    static QSize PreferredLaunchViewSize();
    static void setPreferredLaunchViewSize(QSize size);
    static ApplicationViewWindowingMode PreferredLaunchWindowingMode();
    static void setPreferredLaunchWindowingMode(ApplicationViewWindowingMode mode);

    // Resizes a window that has not been shown yet to the preferred size when the mode asks for it.
    static void applyLaunchSize(QWidget* window);
};

} // namespace tessaly
