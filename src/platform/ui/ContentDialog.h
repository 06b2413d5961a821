#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tessaly {

// A modal message with one Close button. ShowAsync opens it without a nested event loop and completes
// when it has been closed, by the button, Escape or the window manager, or when its owner went away.
class ContentDialog {
public:
    // owner: the window the message belongs to and is centred on; may be null.
    ContentDialog(QString content, QPointer<QWidget> owner);

    QCoro::Task<> ShowAsync();

private:
    QString content_;
    QPointer<QWidget> owner_;
};

} // namespace tessaly
