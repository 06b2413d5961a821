/*
 * Turns a dialog's finished or destroyed signal, whichever comes first, into one queued resumption
 * of the waiting coroutine.
 */
#include "platform/ui/DialogClosed.h"

namespace tessaly {

void DialogClosed::await_suspend(std::coroutine_handle<> waiting)
{
    m_guard = std::make_unique<QObject>();
    QObject::connect(m_dialog, &QDialog::finished, m_guard.get(),
                     [this, waiting](int result) { finish(waiting, result); });
    QObject::connect(m_dialog, &QObject::destroyed, m_guard.get(), [this, waiting] { finish(waiting, std::nullopt); });
}

void DialogClosed::finish(std::coroutine_handle<> waiting, std::optional<int> result)
{
    // The dialog can be destroyed after finishing but before the queued resumption runs; the first
    // result stands.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_result = result;
    QMetaObject::invokeMethod(
        m_guard.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

} // namespace tessaly
