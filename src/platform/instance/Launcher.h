#pragma once

#include <QCoroTask>

#include "platform/core/Storage.h"

namespace tessaly {

struct Launcher {
    // Asks the desktop to open the file with the user's default application for its type. True when
    // the request was handed to the desktop; whether an application then opened it is not known.
    static QCoro::Task<bool> LaunchFileAsync(StorageFile file);
};

} // namespace tessaly
