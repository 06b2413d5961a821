#pragma once

#include <optional>

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tessaly {

// Shows a modal list to pick one entry from, with Choose and Cancel, without a nested event loop.
// Completes with the chosen entry's index, or with nothing when the user cancelled (Cancel, Escape,
// the window manager) or the owner went away. owner: the window the list is centred on; may be null.
QCoro::Task<std::optional<int>> chooseFromList(QString prompt, QStringList choices, QPointer<QWidget> owner);

} // namespace tessaly
