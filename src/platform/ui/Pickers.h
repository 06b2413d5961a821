#pragma once

#include <optional>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/storage/Storage.h"

namespace tessaly {

// The pickers open a file dialog without a nested event loop and complete with the user's choice, or
// with nothing when the user cancels (or the owner window goes away while the dialog is open).
// FileTypeFilter entries narrow what can be picked: "*" for anything, ".mp4" and the like for one
// extension. Entries may repeat; a picker uses each once.

class FolderPicker {
public:
    std::vector<QString> FileTypeFilter;

    QCoro::Task<std::optional<StorageFolder>> PickSingleFolderAsync(QPointer<QWidget> owner);
};

class FileOpenPicker {
public:
    std::vector<QString> FileTypeFilter;

    QCoro::Task<std::optional<StorageFile>> PickSingleFileAsync(QPointer<QWidget> owner);
};

// The dialog's name filter for a list of entries: "*" wins over everything, an empty list means
// anything. Fails with an InvalidArgumentError on an entry that is neither "*" nor "." followed by
// letters and digits.
QStringList nameFiltersFor(const std::vector<QString>& fileTypeFilter);

} // namespace tessaly
