#pragma once

#include <QApplication>
#include <QWidget>

#include "support/Await.h"

namespace tessaly::test {

// The visible top-level dialog of that type, waiting for it to open; null when none opened.
template <typename Dialog>
Dialog* visibleDialog()
{
    Dialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace tessaly::test
