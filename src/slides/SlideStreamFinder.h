#pragma once

// Finds the slide-stream object in whatever the user copied or saved: the bare object, any JSON
// document that holds it at some depth (a player's whole options response), or a browser's network
// log (HAR 1.2) whose responses hold it. The document is walked without building it, so a network log
// of hundreds of megabytes costs little memory; only the objects that hold a stream, and one response
// body at a time, are ever parsed.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

namespace tessaly {

// The most a single response body of a network log, or a slide-data text in memory, may hold: far
// more than any lecture's slide stream. A bigger body (a video segment, an image) is passed over.
inline constexpr qint64 kMaxSlideDocumentBytes = qint64{64} << 20;
// The most a slide-data file may hold. A network log is walked in place, not built in memory, so it
// may be big; past this it is surely not one lecture's log (save it without media content).
inline constexpr qint64 kMaxSlideFileBytes = qint64{4} << 30;

struct FoundSlideStream {
    QJsonObject stream;
    qsizetype slideCount = 0;
    // Where it was, in words: "the slide-stream object", "Presentation.Streams[1] in the document",
    // "the third response in the network log (https://...)".
    QString place;
    // The document is the stream object itself, as a player publishes it.
    bool wholeDocument = false;
};

struct SlideStreamSearch {
    // Streams with slides in document order; an identical copy (a response fetched twice) once.
    // A document that is itself a stream object is used as it is, even with no slides.
    std::vector<FoundSlideStream> found;
    // What was searched, for the message when nothing was found: "the JSON document",
    // "the network log's 12 JSON responses (of 40 entries)".
    QString searched;
    // Stream objects found whose "Slides" was empty or not an array.
    int withoutSlides = 0;
    // Of a network log: entries saved without a response body, and JSON bodies the browser cut short.
    int entriesWithoutBody = 0;
    int cutBodies = 0;
};

// JsonError for text that is not JSON (as parseSlideStream words it for a small document), and for a
// document with no object that could hold a stream.
SlideStreamSearch findSlideStreams(QByteArrayView document);
// The same for a file, read in place; IOError when it cannot be read, or is larger than
// kMaxSlideFileBytes.
SlideStreamSearch findSlideStreamsInFile(const std::filesystem::path& file);

// The one stream to use: the only one found. JsonError when none was found (saying what was looked
// for and where) or when several were (listing them; the caller lets the user choose instead).
const FoundSlideStream& onlySlideStream(const SlideStreamSearch& search);

// "7 slides, from the third response in the network log (https://...)".
QString describeFoundStream(const FoundSlideStream& found);

} // namespace tessaly
