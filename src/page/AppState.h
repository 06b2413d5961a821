#pragma once

#include <optional>

#include <QString>

#include "platform/storage/Storage.h"

namespace tessaly {

// The two process-wide values that tie notifications to this process. The application object owns
// them in the design, but they live here, below it, because the page writes LastFile and reads the
// instance key; App forwards to them.
struct AppState {
    // This process's instance key: a random UUID in lower case made on first use, or the key it took
    // over from a notification's gone owner. The notifications of this process name it.
    static const QString& UniqueInstanceId();
    // Makes `key` this process's instance key; called once, before the application starts, by a
    // process that has just taken the bus name of `key` from a gone owner.
    static void adoptInstanceId(QString key);
    // The video most recently rendered by this process, if any.
    static std::optional<LocalFile> LastFile;
};

} // namespace tessaly
