/*
 * Checks the type filter, sets up a QFileDialog for a folder or a file, waits for its end and
 * wraps the chosen path in a storage object. Both pickers hand their dialog to pickOnePath, which
 * also schedules its deletion, so they must not use the dialog after that wait. They read their
 * own fields only before it.
 */
#include "platform/ui/Pickers.h"

#include <QFileDialog>
#include <QRegularExpression>

#include "platform/core/Error.h"
#include "platform/ui/DialogClosed.h"

namespace tessaly {

namespace {

// Runs an open dialog to its end and gives the chosen path, or nothing when it was not accepted.
QCoro::Task<std::optional<QString>> pickOnePath(QPointer<QFileDialog> dialog)
{
    dialog->open();
    const std::optional<int> result = co_await DialogClosed(dialog);
    std::optional<QString> chosen;
    // A dialog deleted with its owner leaves this pointer null and the choice empty.
    if (dialog) {
        // An empty result never equals Accepted, so a destroyed dialog cannot count as a choice.
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            chosen = dialog->selectedFiles().constFirst();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

void describe(QFileDialog* dialog, const QString& name, const QString& description)
{
    dialog->setWindowTitle(name);
    dialog->setAccessibleName(name);
    dialog->setAccessibleDescription(description);
}

} // namespace

QStringList nameFiltersFor(const std::vector<QString>& fileTypeFilter)
{
    // The anchors make the whole entry match: ".mp4" passes, while "mp4", "*.mp4" and ".tar.gz"
    // throw.
    static const QRegularExpression extension(QStringLiteral("^\\.[A-Za-z0-9]+$"));
    QStringList patterns;
    bool any = fileTypeFilter.empty();
    for (const QString& entry : fileTypeFilter) {
        if (entry == u"*") {
            // The loop goes on after a "*", so a bad entry behind it still throws.
            any = true;
        } else if (extension.match(entry).hasMatch()) {
            const QString pattern = u'*' + entry;
            // Entries ".mp4", ".mov", ".mp4" give "Files (*.mp4 *.mov)". The comparison is
            // case-sensitive, so ".MP4" would be kept as well.
            if (!patterns.contains(pattern)) {
                patterns << pattern;
            }
        } else {
            throw InvalidArgumentError(QStringLiteral("file type filter entry \"%1\" is neither \"*\" nor an extension such as \".mp4\"").arg(entry));
        }
    }
    if (any) {
        return {QStringLiteral("All files (*)")};
    }
    return {QStringLiteral("Files (%1)").arg(patterns.join(u' '))};
}

QCoro::Task<std::optional<StorageFolder>> FolderPicker::PickSingleFolderAsync(QPointer<QWidget> owner)
{
    // Only folders can be chosen here; the entries are checked so that a bad one fails alike.
    nameFiltersFor(FileTypeFilter);
    QPointer<QFileDialog> dialog = new QFileDialog(owner);
    describe(dialog, QStringLiteral("Choose a folder"), QStringLiteral("Pick the folder to work in"));
    dialog->setFileMode(QFileDialog::Directory);
    // Qt honours this option only in Directory mode, set just above.
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const std::optional<QString> path = co_await pickOnePath(dialog);
    if (!path) {
        co_return std::nullopt;
    }
    co_return StorageFolder::fromPath(path->toStdString());
}

QCoro::Task<std::optional<StorageFile>> FileOpenPicker::PickSingleFileAsync(QPointer<QWidget> owner)
{
    // Checked before the dialog opens, so a bad entry fails at once instead of after the user chose.
    const QStringList filters = nameFiltersFor(FileTypeFilter);
    QPointer<QFileDialog> dialog = new QFileDialog(owner);
    describe(dialog, QStringLiteral("Choose a file"), QStringLiteral("Pick the file to open"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(filters);
    const std::optional<QString> path = co_await pickOnePath(dialog);
    if (!path) {
        co_return std::nullopt;
    }
    co_return StorageFile(std::filesystem::path(path->toStdString()));
}

} // namespace tessaly

