#pragma once

#include <optional>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tessaly {

// A modal list to pick one entry from, with Choose and Cancel. ShowAsync opens it without a nested
// event loop and completes with the chosen entry's index, or with nothing when the user cancelled
// (Cancel, Escape, the window manager) or the owner went away.
class ChoiceDialog {
public:
    // owner: the window the list belongs to and is centred on; may be null.
    ChoiceDialog(QString prompt, QStringList choices, QPointer<QWidget> owner);

    QCoro::Task<std::optional<int>> ShowAsync();

private:
    QString prompt_;
    QStringList choices_;
    QPointer<QWidget> owner_;
};

} // namespace tessaly
