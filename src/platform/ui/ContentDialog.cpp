/*
 * Shows one heap-allocated QMessageBox per call and suspends on DialogClosed until it ends;
 * nothing after that wait reads the stored text or owner.
 */
#include "platform/ui/ContentDialog.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "platform/ui/DialogClosed.h"

namespace tessaly {

ContentDialog::ContentDialog(QString content, QPointer<QWidget> owner)
    : content_(std::move(content)), owner_(std::move(owner))
{
}

QCoro::Task<> ContentDialog::ShowAsync()
{
    // The owner is the box's parent and deletes it along with itself, so the pointer may be null
    // once the wait is over.
    QPointer<QMessageBox> box = new QMessageBox(owner_);
    box->setWindowTitle(owner_ ? owner_->window()->windowTitle() : QString());
    box->setIcon(QMessageBox::NoIcon);
    box->setText(content_);
    // Error descriptions can be long and are worth copying into a bug report.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setStandardButtons(QMessageBox::Close);
    box->setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAccessibleName(QStringLiteral("Message"));
    box->setAccessibleDescription(content_);
    auto* close = box->button(QMessageBox::Close);
    // Button text can carry a mnemonic marker: "&Close" is announced as "Close".
    close->setAccessibleName(close->text().remove(u'&'));
    close->setAccessibleDescription(QStringLiteral("Closes this message"));

    box->open();
    co_await DialogClosed(box);
    if (box) {
        box->deleteLater();
    }
}

} // namespace tessaly
