/*
 * Turns slide data, given as a file path or as raw bytes, into the one stream to use, and words
 * streams for display. findSlideStream searches in the background, leaves none or one found to
 * onlySlideStream, and for several shows a list labelled by choiceText. isSlideDataFile stands
 * apart and judges a file by its first bytes alone.
 */
#include "page/SlideDataInput.h"

#include <fstream>

#include <QJsonObject>

#include "platform/core/Background.h"
#include "platform/ui/ChoiceDialog.h"

namespace tessaly {

namespace {

// The name a stream object gives itself, if it has one; players name a stream for its slides' owner
// or the screen it shows ("Slides A").
QString streamName(const QJsonObject& stream)
{
    // A missing, non-string or blank member yields an empty name and the next is tried: a blank
    // "Title" with "name" set to "Slides A" gives "Slides A".
    for (const char* member : {"Title", "Name", "title", "name"}) {
        const QString name = stream.value(QLatin1String(member)).toString().simplified();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return {};
}

} // namespace

QString choiceText(const FoundSlideStream& found, std::size_t number, std::size_t count)
{
    const QString name = streamName(found.stream);
    // Name and description share one arg call, so a "%4" inside the name stays plain text.
    return QStringLiteral("Stream %1 of %2: %3%4")
        .arg(number)
        .arg(count)
        .arg(name.isEmpty() ? QString() : name + QStringLiteral(", "), describeFoundStream(found));
}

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
    for (std::size_t i = 0; i < search.found.size(); ++i) {
        choices << choiceText(search.found[i], i + 1, search.found.size());
    }
    const std::optional<int> chosen = co_await chooseFromList(
        QStringLiteral("The slide data holds %1 slide streams. Choose the one of the lecture:").arg(choices.size()),
        choices, std::move(owner));
    if (!chosen) {
        co_return std::nullopt;
    }
    // The choice is an index from 0, though the labels count from 1: "Stream 2 of 3" is index 1.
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
    // A file shorter than 4096 bytes leaves zero padding, cut off here; an empty file ends up as
    // false.
    start.truncate(in.gcount());
    // The byte order mark goes before trimming, since it is not whitespace and would hide the
    // blanks and bracket behind it.
    if (start.startsWith("\xEF\xBB\xBF")) {
        start = start.mid(3);
    }
    start = start.trimmed();
    return start.startsWith('{') || start.startsWith('[');
}

} // namespace tessaly
