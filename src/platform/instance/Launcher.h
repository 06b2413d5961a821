#pragma once

#include <QCoroTask>

#include "platform/storage/Storage.h"

namespace tessaly {

struct Launcher {
    // Asks the desktop to open the file with the user's default application for its type. True when
    // the request was handed to the desktop; whether an application then opened it is not known.
    static QCoro::Task<bool> LaunchFileAsync(StorageFile file);

    // Shows the file selected in the user's file manager (the desktop's org.freedesktop.FileManager1
    // service); where no file manager offers that, opens the file's folder instead. True when either
    // request was handed to the desktop.
    static QCoro::Task<bool> ShowInFolderAsync(StorageFile file);
};

} // namespace tessaly
