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

// The size the window opens at. A page sets it when it is loaded, which happens while the window is
// being shown for the first time, so the page applies it too. Lives for the process: nothing of it is
// stored.
class ApplicationView {
public:
    static QSize PreferredLaunchViewSize();
    static void setPreferredLaunchViewSize(QSize size);
    static ApplicationViewWindowingMode PreferredLaunchWindowingMode();
    static void setPreferredLaunchWindowingMode(ApplicationViewWindowingMode mode);

    // Resizes the window to the preferred size when the mode asks for it, once per window: later calls
    // leave alone a size the user has chosen since.
    static void applyLaunchSize(QWidget* window);
};

} // namespace tessaly
