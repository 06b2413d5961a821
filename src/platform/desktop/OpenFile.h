#pragma once

#include <filesystem>

#include <QCoroTask>
#include <QString>

namespace tessaly {

// Asks the desktop to open the file with the user's default application for its type. A non-empty
// `activationToken` is the desktop's permission for that application to take the focus (from a click
// on a notification, say); it reaches the opener as XDG_ACTIVATION_TOKEN. True when the request was
// handed to the desktop; whether an application then opened the file is not known.
bool openFile(const std::filesystem::path& file, const QString& activationToken = {});

// Shows the file selected in the user's file manager (org.freedesktop.FileManager1 on the session bus);
// where no file manager offers that, opens the file's folder instead. True when either request was
// handed to the desktop.
QCoro::Task<bool> showInFileManager(std::filesystem::path file);

} // namespace tessaly
