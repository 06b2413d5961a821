/*
 * Opens a prepared file dialog, suspends until it closes and converts the first selected name to a
 * path.
 */
#include "platform/ui/FileDialogs.h"

#include <QFile>
#include <QFileDialog>

#include "platform/ui/DialogClosed.h"

namespace tessaly {

QCoro::Task<std::optional<std::filesystem::path>> chosenPath(QPointer<QFileDialog> dialog)
{
    dialog->open();
    const std::optional<int> result = co_await DialogClosed(dialog);
    std::optional<std::filesystem::path> chosen;
    // Null when the dialog was destroyed during the wait; the answer is then empty, as for a
    // cancel.
    if (dialog) {
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            chosen = localPath(dialog->selectedFiles().constFirst());
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

std::filesystem::path localPath(const QString& name)
{
    const QByteArray bytes = QFile::encodeName(name);
    return std::filesystem::path(bytes.toStdString());
}

} // namespace tessaly
