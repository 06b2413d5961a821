#include "platform/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/core/Error.h"

namespace tessaly {

QCoro::Task<QString> DataPackageView::GetTextAsync() const
{
    // QClipboard fetches another program's selection itself (with its own short time limit), and it
    // may only be used on the UI thread, so this runs here rather than on a worker.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
        throw InvalidOperationError(QStringLiteral("the clipboard holds no text; copy the slide data first"));
    }
    co_return data->text();
}

} // namespace tessaly
