#include "platform/ui/ChoiceDialog.h"

#include <algorithm>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/DialogClosed.h"

namespace tessaly {

QCoro::Task<std::optional<int>> chooseFromList(QString prompt, QStringList choices, QPointer<QWidget> owner)
{
    QPointer<QDialog> dialog = new QDialog(owner);
    dialog->setWindowTitle(owner ? owner->window()->windowTitle() : QString());
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAccessibleName(QStringLiteral("Choice"));
    dialog->setAccessibleDescription(prompt);

    auto* layout = new QVBoxLayout(dialog);
    auto* promptLabel = new QLabel(prompt, dialog);
    promptLabel->setWordWrap(true);
    layout->addWidget(promptLabel);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("choices"));
    list->addItems(choices);
    list->setCurrentRow(0);
    list->setAccessibleName(QStringLiteral("Choices"));
    list->setAccessibleDescription(prompt);
    promptLabel->setBuddy(list);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* choose = buttons->button(QDialogButtonBox::Ok);
    choose->setText(QStringLiteral("Choose"));
    choose->setAccessibleName(QStringLiteral("Choose"));
    choose->setAccessibleDescription(QStringLiteral("Uses the selected entry"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setAccessibleName(cancel->text().remove(u'&'));
    cancel->setAccessibleDescription(QStringLiteral("Closes this list without choosing"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, dialog, &QDialog::accept);
    // Wide enough for an entry's address; the list scrolls when there are many.
    dialog->resize(std::max(dialog->sizeHint().width(), 560), dialog->sizeHint().height());

    dialog->open();
    const std::optional<int> result = co_await DialogClosed(dialog);
    std::optional<int> chosen;
    if (dialog) {
        // The list belongs to the dialog, so it is there as long as the dialog is.
        if (result == QDialog::Accepted && list->currentRow() >= 0) {
            chosen = list->currentRow();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace tessaly
