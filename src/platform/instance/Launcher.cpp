#include "platform/instance/Launcher.h"

#include <QDesktopServices>
#include <QUrl>

namespace tessaly {

QCoro::Task<bool> Launcher::LaunchFileAsync(StorageFile file)
{
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(file.Path()));
}

} // namespace tessaly
