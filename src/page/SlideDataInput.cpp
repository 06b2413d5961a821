#include "page/SlideDataInput.h"

#include <fstream>

#include "platform/core/Background.h"
#include "platform/ui/ChoiceDialog.h"

namespace tessaly {

QCoro::Task<std::optional<FoundSlideStream>> findSlideStream(SlideDataSource source, QPointer<QWidget> owner)
{
    auto searching = runInBackground([source = std::move(source)] {
        if (const auto* file = std::get_if<std::filesystem::path>(&source)) {
            return findSlideStreamsInFile(*file);
        }
        return findSlideStreams(std::get<QByteArray>(source));
    });
    const SlideStreamSearch search = co_await std::move(searching);
    if (search.found.size() <= 1) {
        co_return onlySlideStream(search);
    }
    QStringList choices;
    for (const FoundSlideStream& found : search.found) {
        choices << describeFoundStream(found);
    }
    const std::optional<int> chosen = co_await chooseFromList(
        QStringLiteral("The slide data holds %1 slide streams. Choose the one of the lecture:").arg(choices.size()), choices,
        std::move(owner));
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return search.found.at(std::size_t(*chosen));
}

QString slideCountText(const FoundSlideStream& found)
{
    return found.wholeDocument ? QString::number(found.slideCount) : describeFoundStream(found);
}

bool isSlideDataFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false; // the recording's checks then say what is wrong with it
    }
    QByteArray start(4096, '\0');
    in.read(start.data(), start.size());
    start.truncate(in.gcount());
    if (start.startsWith("\xEF\xBB\xBF")) {
        start = start.mid(3);
    }
    start = start.trimmed();
    return start.startsWith('{') || start.startsWith('[');
}

} // namespace tessaly
