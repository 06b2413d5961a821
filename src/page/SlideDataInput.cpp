/*
 * Turns pasted text, picked files and drops into slide data or recordings for the page. The search
 * runs in the background and only the choice between several streams needs the user, so the
 * coroutine resumes with the result before it builds a dialog. A drop takes a separate path: the
 * event filter sorts each local file by its first bytes and passes it to one of two handlers,
 * which do the rest.
 */
#include "page/SlideDataInput.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "platform/core/Background.h"
#include "platform/ui/ChoiceDialog.h"

namespace tessaly {

QCoro::Task<std::optional<FoundSlideStream>> findSlideStreamAsync(SlideDataSource source, QPointer<QWidget> owner)
{
    auto searching = runInBackground([source = std::move(source)] {
        if (const auto* file = std::get_if<std::filesystem::path>(&source)) {
            return findSlideStreamsInFile(*file);
        }
        return findSlideStreams(std::get<QByteArray>(source));
    });
    const SlideStreamSearch search = co_await std::move(searching);
    // An empty result goes this way too, so the dialog below has at least two entries.
    if (search.found.size() <= 1) {
        co_return onlySlideStream(search);
    }
    QStringList choices;
    for (const FoundSlideStream& found : search.found) {
        choices << describeFoundStream(found);
    }
    ChoiceDialog chooser(QStringLiteral("The slide data holds %1 slide streams. Choose the one of the lecture:").arg(choices.size()),
                         choices, std::move(owner));
    const std::optional<int> chosen = co_await chooser.ShowAsync();
    if (!chosen) {
        co_return std::nullopt;
    }
    // The choices were added in the order of search.found, so the chosen row is also the index
    // there.
    co_return search.found.at(std::size_t(*chosen));
}

QString slideCountText(const FoundSlideStream& found)
{
    return found.wholeDocument ? QString::number(found.slideCount) : describeFoundStream(found);
}

bool isSlideDataFile(const std::filesystem::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        return false; // the recording's checks then say what is wrong with it
    }
    QByteArray start = in.read(4096);
    // A UTF-8 byte order mark is not blank space to trimmed(), so it must go first or the brace
    // behind it would not be seen.
    if (start.startsWith("\xEF\xBB\xBF")) {
        start = start.mid(3);
    }
    start = start.trimmed();
    return start.startsWith('{') || start.startsWith('[');
}

// The target becomes the parent, so Qt deletes the filter together with the widget it watches.
DropInput::DropInput(QWidget* target, Handlers handlers) : QObject(target), handlers_(std::move(handlers))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool DropInput::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDropEvent*>(event);
        const QMimeData* data = drag->mimeData();
        if (data->hasUrls() || data->hasText()) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::Drop) {
        return QObject::eventFilter(watched, event);
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    bool taken = false;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const std::filesystem::path file = url.toLocalFile().toStdString();
        if (isSlideDataFile(file)) {
            handlers_.slideData(file);
        } else {
            handlers_.recording(StorageFile(file));
        }
        taken = true;
    }
    // Text counts only when the drop has no URLs: a dragged web link often carries its address as
    // text as well, which would otherwise be searched as slide data.
    if (!taken && data->hasText() && !data->hasUrls()) {
        handlers_.slideData(data->text().toUtf8());
        taken = true;
    }
    if (taken) {
        drop->acceptProposedAction();
    }
    return taken;
}

} // namespace tessaly
