/*
 * Turns whichever comes first, a dialog's finished or its destroyed signal, into one queued
 * resumption of the waiting coroutine.
 */
#include "platform/ui/DialogClosed.h"

namespace tessaly {

void DialogClosed::await_suspend(std::coroutine_handle<> waiting)
{
    guard_ = std::make_unique<QObject>();
    QObject::connect(dialog_, &QDialog::finished, guard_.get(), [this, waiting](int result) { finish(waiting, result); });
    QObject::connect(dialog_, &QObject::destroyed, guard_.get(), [this, waiting] { finish(waiting, std::nullopt); });
}

void DialogClosed::finish(std::coroutine_handle<> waiting, std::optional<int> result)
{
    // Destruction can follow finishing before the queued call runs; resuming the handle twice
    // would be undefined behaviour.
    if (finished_) {
        return;
    }
    finished_ = true;
    result_ = result;
    QMetaObject::invokeMethod(guard_.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

} // namespace tessaly
