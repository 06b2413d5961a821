/*
 * Builds a modal list dialog, opens it and suspends until it ends, then turns the accepted row
 * into an index. The dialog's signals all lead to accept or reject, which DialogClosed reports as
 * a result code. Since the owner can take the dialog down during the wait, everything after the
 * suspension depends on the QPointer still being set.
 */
#include "platform/ui/ChoiceDialog.h"

#include <algorithm>

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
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
    // The first entry starts selected, so Choose works at once. An empty list keeps row -1, which
    // the check after the wait turns into no choice.
    list->setCurrentRow(0);
    // An entry is read whole: long ones wrap rather than hide behind a sideways scroll bar.
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    list->setUniformItemSizes(false);
    list->setAccessibleName(QStringLiteral("Choices"));
    list->setAccessibleDescription(prompt);
    promptLabel->setBuddy(list);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // Only the label changes: the button keeps its accept role, so it still raises accepted.
    QPushButton* choose = buttons->button(QDialogButtonBox::Ok);
    choose->setText(QStringLiteral("Choose"));
    choose->setAccessibleName(QStringLiteral("Choose"));
    choose->setAccessibleDescription(QStringLiteral("Uses the selected entry"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    // The button text can hold an ampersand marking its shortcut key, which does not belong in a
    // spoken name.
    cancel->setAccessibleName(cancel->text().remove(u'&'));
    cancel->setAccessibleDescription(QStringLiteral("Closes this list without choosing"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, dialog, &QDialog::accept);
    // As wide as its longest entry, up to most of the screen (entries wrap beyond that); the list
    // scrolls down when there are many.
    int widest = 0;
    for (const QString& choice : choices) {
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(choice));
    }
    // Four fifths of the screen's usable width: 1920 pixels give 1536. Without a screen, 1600
    // stands in.
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() * 4 / 5 : 1600;
    // Room beside the text for the layout margins, both frame edges and a vertical scroll bar,
    // plus 16 pixels, so that the longest entry need not wrap early.
    const int margins = layout->contentsMargins().left() + layout->contentsMargins().right() + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    dialog->resize(std::clamp(widest + margins, std::max(dialog->sizeHint().width(), 400), std::max(available, 400)),
                   dialog->sizeHint().height());

    dialog->open();
    const std::optional<int> result = co_await DialogClosed(dialog);
    std::optional<int> chosen;
    if (dialog) {
        // The list belongs to the dialog, so it is there as long as the dialog is.
        if (result == QDialog::Accepted && list->currentRow() >= 0) {
            chosen = list->currentRow();
        }
        // Closing only hides the dialog, so it is deleted here, after the row has been read from
        // its list.
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace tessaly
