#include "platform/ui/DialogClosed.h"

namespace tessaly {

void DialogClosed::await_suspend(std::coroutine_handle<> waiting)
{
    QObject::connect(dialog_, &QDialog::finished, &guard_, [this, waiting](int result) { finish(waiting, result); });
    QObject::connect(dialog_, &QObject::destroyed, &guard_, [this, waiting] { finish(waiting, std::nullopt); });
}

void DialogClosed::finish(std::coroutine_handle<> waiting, std::optional<int> result)
{
    if (finished_) {
        return;
    }
    finished_ = true;
    result_ = result;
    QMetaObject::invokeMethod(&guard_, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

} // namespace tessaly
