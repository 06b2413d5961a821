#pragma once

#include <filesystem>
#include <optional>

#include <QCoroTask>
#include <QPointer>

class QFileDialog;

namespace tessaly {

// Opens a set-up file dialog with open() and completes with the chosen path, or with nothing when the
// user cancelled or the dialog's owner went away; the dialog is deleted afterwards. The path is the
// one the file system knows, byte for byte (QFile::encodeName), not a UTF-8 copy of what Qt shows.
QCoro::Task<std::optional<std::filesystem::path>> chosenPath(QPointer<QFileDialog> dialog);

// A local file's path as the file system names it, for a name Qt gives as text (a dialog, a drop).
std::filesystem::path localPath(const QString& name);

} // namespace tessaly
