/*
 * Checks that slide streams are found wherever a JSON document holds them: as the bare object,
 * nested in objects and arrays, or inside the response bodies of a browser's network log. The
 * helpers build such documents from the inside out: stream makes the slide object, playerOptions
 * wraps it, entry quotes a body into a log entry, and networkLog joins the entries. The tests pass
 * the result to findSlideStreams, or write it to disk for findSlideStreamsInFile, then check the
 * descriptions, the choice made by onlySlideStream and the slides read from what was found. The
 * expected positions therefore depend on the order in which the helpers place things.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/core/Error.h"
#include "slides/SlideSchedule.h"
#include "slides/SlideStreamFinder.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// Slides are numbered from 1 with times 1000 apart, so two slides give times 0 and 1000. Zero
// slides still leave both members in place with an empty array, which sets this apart from an
// object that lacks "Slides". A different ticket makes an otherwise equal stream a different one.
QByteArray stream(const char* ticket, int slides = 2)
{
    QByteArray list;
    for (int i = 0; i < slides; ++i) {
        list += (i ? "," : "") + QByteArray(R"({"Number": )") + QByteArray::number(i + 1) + R"(, "Time": )" +
                QByteArray::number(i * 1000) + "}";
    }
    return R"({"SlideBaseUrl": "http://127.0.0.1/s/", "SlidePlaybackTicketId": ")" + QByteArray(ticket) +
           R"(", "SlideImageFileNameTemplate": "slide_{0:D4}.jpg", "Slides": [)" + list + "]}";
}

// A player's options response: the slide stream beside a video stream that has no slides.
QByteArray playerOptions(const QByteArray& slideStream)
{
    // The video stream comes first, so the slide stream is found at d.Presentation.Streams[1]. Its
    // empty "Slides" counts too: wrapped around a stream without slides, this gives the "2 such
    // objects had no slides" in the expected error.
    return R"({"d": {"Presentation": {"Title": "Week 1", "Streams": [)"
           R"({"StreamType": 0, "SlideImageFileNameTemplate": null, "Slides": []}, )" +
           slideStream + "]}}}";
}

// The JSON text of a string holding `text`.
QByteArray quoted(const QByteArray& text)
{
    QByteArray out = "\"";
    for (char c : text) {
        // A quote or backslash gets a backslash in front and is then appended itself below, so a"b
        // becomes "a\"b". Newline and NUL are instead replaced as a whole. Other control
        // characters pass through unchanged, and JSON forbids them raw in strings, so text holding
        // them has to go in as base64.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c == '\n' ? QByteArray("\\n") : c == '\0' ? QByteArray("\\u0000") : QByteArray(1, c);
    }
    return out + '"';
}

// The URL and MIME type are inserted without escaping and must hold no quote or backslash. The
// size is a fixed 10 whatever the body's length. With base64 set, "encoding" follows "text", so a
// reader going front to back meets the body before it learns how the body is encoded.
QByteArray entry(const char* url, const QByteArray& mimeType, const QByteArray& text, bool base64 = false)
{
    return R"({"startedDateTime": "2026-01-01T10:00:00Z", "request": {"method": "GET", "url": ")" + QByteArray(url) +
           R"(", "headers": []}, "response": {"status": 200, "content": {"size": 10, "mimeType": ")" + mimeType +
           R"(", "text": )" + quoted(base64 ? text.toBase64() : text) + (base64 ? R"(, "encoding": "base64")" : "") +
           "}}}";
}

// As Firefox saves an application/octet-stream response: marked base64, its text written as it is.
QByteArray octetStreamEntry(const char* url, const QByteArray& text)
{
    // The replacement can match just the entry's own member: quotes inside the body are already
    // escaped, so a "text" member there reads \"text\" and does not fit the pattern. Here
    // "encoding" comes before "text", the reverse of what entry writes.
    return entry(url, "application/octet-stream", text).replace(R"(, "text": )", R"(, "encoding": "base64", "text": )");
}

// As a browser saves a response whose body it did not keep.
QByteArray entryWithoutBody(const char* url)
{
    // There is a size but no "text" member, and that is what the expected error reports as a
    // response saved without its body.
    return R"({"request": {"method": "GET", "url": ")" + QByteArray(url) +
           R"("}, "response": {"status": 200, "content": {"size": 2410, "mimeType": "application/json"}}})";
}

QByteArray networkLog(const QList<QByteArray>& entries)
{
    // The place in this list becomes the ordinal in a description, counting from one and including
    // entries that are not JSON: after an image and a page, the options are "the third response".
    return R"({"log": {"version": "1.2", "creator": {"name": "Firefox", "version": "120"}, "entries": [)" +
           entries.join(",\n") + "]}}";
}

QByteArray imageEntry()
{
    // The array keeps the bytes after the embedded NULs, which a plain C string would lose; sizeof
    // less one drops just the terminator. These bytes are not valid UTF-8 and include a raw
    // carriage return, hence the base64 entry.
    static const char png[] = "\x89PNG\r\n\x1a\n\0\0binary";
    return entry("http://127.0.0.1/logo.png", "image/png", QByteArray(png, sizeof png - 1), true);
}

struct FinderCase {
    const char* name;
    QByteArray document;
    // The count also picks the check: with more than one stream expected, onlySlideStream must
    // throw instead of returning one.
    std::vector<const char*> found; // describeFoundStream of each, in order
    const char* error{}; // otherwise the error from choosing the only stream, or its start ending in "..."
};

TEST(SlideStreamFinder, FindsTheStreamWhereverTheDocumentHoldsIt)
{
    const QByteArray depth5 = R"({"a": {"b": [{"c": {"d": {"e": )" + stream("t5") + "}}}]}}";
    // Objects without slides are treated by where they stand: the bare object is accepted with 0
    // slides, while nested ones are passed over and merely counted in the error. In the log
    // without a stream, one response of three counts as JSON, since the image and the body "{not
    // json" do not. The cut body keeps 300 bytes, which end inside the list of 40 slides, followed
    // by 200 NULs; it is reported as cut and not counted among the JSON responses.
    const FinderCase cases[] = {
        {"the bare object", stream("t1"), {"2 slides, from the slide-stream object"}},
        {"the bare object without slides", stream("t1", 0), {"0 slides, from the slide-stream object"}},
        {"nested at depth 1", R"({"Stream": )" + stream("t1", 3) + "}", {"3 slides, from Stream in the document"}},
        {"nested at depth 5", depth5, {"2 slides, from a.b[0].c.d.e in the document"}},
        {"inside an array", "[1, {\"x\": [true, null]}, " + stream("t1") + "]", {"2 slides, from [2] in the document"}},
        {"a player's options, beside a stream without slides",
         playerOptions(stream("t1", 7)),
         {"7 slides, from d.Presentation.Streams[1] in the document"}},
        {"a network log with a plain JSON body",
         networkLog(
             {imageEntry(), entry("http://127.0.0.1/index.html", "text/html", "<html>{</html>"),
              entry("http://127.0.0.1/Player/GetPlayerOptions", "application/json", playerOptions(stream("t1", 7)))}),
         {"7 slides, from the third response in the network log, at d.Presentation.Streams[1] "
          "(http://127.0.0.1/Player/GetPlayerOptions)"}},
        {"a network log with a base64 body",
         networkLog({entry("http://127.0.0.1/stream", "application/json", stream("t1", 4), true), imageEntry()}),
         {"4 slides, from the first response in the network log (http://127.0.0.1/stream)"}},
        {"a base64 body whose slashes the log escapes",
         "{\"log\": {\"entries\": [{\"response\": {\"content\": {\"encoding\": \"base64\", \"text\": \"" +
             ("  {\"Note\": \"??????\", \"Stream\": " + stream("t1", 5) + "}").toBase64().replace("/", "\\/") +
             "\"}}}]}}",
         {"5 slides, from the first response in the network log, at Stream"}},
        {"a Firefox octet-stream body marked base64 but written as text",
         networkLog({imageEntry(),
                     octetStreamEntry("http://127.0.0.1/Player/GetPlayerOptions", playerOptions(stream("t1", 6)))}),
         {"6 slides, from the second response in the network log, at d.Presentation.Streams[1] "
          "(http://127.0.0.1/Player/GetPlayerOptions)"}},
        {"a network log with two streams",
         networkLog({entry("http://127.0.0.1/a", "application/json", stream("first")), imageEntry(),
                     entry("http://127.0.0.1/b", "text/plain", playerOptions(stream("second", 3)), true)}),
         {"2 slides, from the first response in the network log (http://127.0.0.1/a)",
          "3 slides, from the third response in the network log, at d.Presentation.Streams[1] (http://127.0.0.1/b)"}},
        {"a response fetched twice counts once",
         networkLog({entry("http://127.0.0.1/a", "application/json", stream("t1")),
                     entry("http://127.0.0.1/a", "application/json", stream("t1"))}),
         {"2 slides, from the first response in the network log (http://127.0.0.1/a)"}},
        {"escapes in a body and its names",
         networkLog(
             {entry("http://127.0.0.1/a", "application/json",
                    R"({"\u0053lides": [{"Number": 1, "Time": 0}], "SlideImageFileNameTemplate": "a\u00e9{0}.png"})")}),
         {"1 slide, from the first response in the network log (http://127.0.0.1/a)"}},

        {"no stream in a document",
         R"({"Presentation": {"Slides": [1], "Title": "x"}})",
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the JSON document"},
        {"only streams without slides",
         playerOptions(stream("t1", 0)),
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the JSON document; 2 such objects had no slides"},
        {"a network log whose bodies are streams without slides or half a stream",
         networkLog({entry("http://127.0.0.1/a", "application/json", stream("t1", 0)),
                     entry("http://127.0.0.1/b", "application/json", R"({"Slides": [{"Number": 1, "Time": 0}]})")}),
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the network log's 2 JSON responses (of 2 entries); 1 such object had no slides"},
        {"no stream in a network log",
         networkLog({imageEntry(), entry("http://127.0.0.1/config", "application/json", R"({"a": 1})"),
                     entry("http://127.0.0.1/bad", "application/json", "{not json")}),
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the network log's 1 JSON response (of 3 entries)"},
        {"a network log saved without response bodies",
         networkLog({entryWithoutBody("http://127.0.0.1/index.html"),
                     entryWithoutBody("http://127.0.0.1/Player/GetPlayerOptions")}),
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the network log's 0 JSON responses (of 2 entries); 2 of the network log's responses were saved without their "
         "body: save the log again with the responses' content (in the browser's network panel, Save All As HAR with "
         "content)"},
        {"a network log whose options body the browser cut and padded with NULs",
         networkLog({imageEntry(), entry("http://127.0.0.1/Player/GetPlayerOptions", "application/json",
                                         playerOptions(stream("t1", 40)).left(300) + QByteArray(200, '\0'))}),
         {},
         "JSON error: no slide stream found: looked for an object with \"Slides\" and \"SlideImageFileNameTemplate\" in "
         "the network log's 0 JSON responses (of 2 entries); 1 of its JSON response bodies was cut at the browser's size "
         "limit: raise the limit (Firefox: devtools.netmonitor.responseBodyLimit in about:config, 0 for none), reload "
         "the player's page and save the log again"},
        {"a bare object missing the template",
         R"({"Slides": []})",
         {},
         "JSON error: member \"SlideImageFileNameTemplate\" is missing"},
        {"a bare object with slides of the wrong type",
         R"({"Slides": 5, "SlideImageFileNameTemplate": "x"})",
         {},
         "JSON error: member \"Slides\" is a number, not an array"},
        {"not JSON", "{\"Slides\": [", {}, "JSON error: the slide data is not JSON: ..."},
        {"a number beyond a double",
         stream("t1").replace("\"Time\": 0", "\"Time\": 1e400"),
         {},
         "JSON error: the slide data is not JSON: illegal number..."},
        {"a plain value", "42", {}, "JSON error: the slide data is a number, not an object"},
        {"empty", "  ", {}, "JSON error: the slide data is empty, not a JSON object"},
    };
    ASSERT_TRUE(std::any_of(std::begin(cases), std::end(cases), [](const FinderCase& c) {
        return QByteArrayView(c.name).startsWith("a base64 body") && c.document.left(120).contains("\\/");
    })) << "the escaped slash lies among the first bytes, which are decoded to tell JSON from media";
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const SlideStreamSearch search = findSlideStreams(c.document);
            // EXPECT_THROW catches the JsonError itself, so a case with several streams goes on to
            // the comparisons below instead of ending in the handler.
            if (c.found.size() > 1) {
                ASSERT_EQ(search.found.size(), c.found.size());
                EXPECT_THROW(onlySlideStream(search), JsonError);
            } else {
                // The slides are dropped here, as the call is made for its errors. Cases that
                // expect an error take this branch too, since their found list is empty, and may
                // fail in the search, in the choice or in the reading.
                readSlides(onlySlideStream(search).stream);
            }
            ASSERT_FALSE(c.error);
            ASSERT_EQ(search.found.size(), c.found.size());
            for (std::size_t i = 0; i < c.found.size(); ++i) {
                EXPECT_EQ(describeFoundStream(search.found[i]).toStdString(), c.found[i]);
                // The count given by the search must agree with the number of slides actually read
                // from the same stream.
                EXPECT_EQ(readSlides(search.found[i].stream).size(), std::size_t(search.found[i].slideCount));
            }
        } catch (const Error& e) {
            const QString description = describeError(e);
            // Must come first: for a case without an expected error the pointer is null, and the
            // assertion stops before it is used.
            ASSERT_TRUE(c.error) << description.toStdString();
            test::expectDescription(description, c.error);
        }
    }
}

TEST(SlideStreamFinder, SeveralStreamsAreListedWhenOneIsAskedFor)
{
    const SlideStreamSearch search =
        findSlideStreams(networkLog({entry("http://127.0.0.1/a", "application/json", stream("first")),
                                     entry("http://127.0.0.1/b", "application/json", stream("second", 5))}));
    try {
        // The error numbers its choices from 1, while the found list counts from 0, so choice 2 is
        // found[1] in the last check.
        onlySlideStream(search);
        FAIL() << "no error";
    } catch (const JsonError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "2 slide streams found, choose one: 1. 2 slides, from the first response in the network log "
            "(http://127.0.0.1/a); 2. 5 slides, from the second response in the network log (http://127.0.0.1/b)");
    }
    EXPECT_EQ(search.found[1].stream.value("SlidePlaybackTicketId").toString(), "second");
}

// A browser's log of a whole session: a long run of large media bodies around the one options
// response. It is walked in place, and quickly.
TEST(SlideStreamFinder, AHugeNetworkLogIsWalkedInPlace)
{
    test::TempDir dir;
    const std::filesystem::path path = dir.path() / "session.har";
    {
        // The inner block closes the file, so everything is written out before its size is taken
        // and the search opens it.
        std::ofstream out(path, std::ios::binary);
        out << R"({"log": {"version": "1.2", "entries": [)";
        // 3 MiB of data grow by a third to exactly 4 MiB of base64. Fifty such bodies make 200
        // MiB, and the JSON around them carries the file past the size asserted below.
        const QByteArray media = entry("http://127.0.0.1/segment.ts", "video/mp2t", QByteArray(3 << 20, 'x'), true);
        for (int i = 0; i < 50; ++i) {
            // Writing up to the first NUL is enough, as base64 text has none. The comma after each
            // media entry is right because the options entry follows the last one.
            out << media.constData() << ",\n";
        }
        out << entry("http://127.0.0.1/options", "application/json", playerOptions(stream("t1", 9))).constData();
        out << "]}}";
    }
    ASSERT_GT(std::filesystem::file_size(path), 200u << 20);
    // A steady clock is not moved by changes to the system time, which could otherwise spoil the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    const SlideStreamSearch search = findSlideStreamsInFile(path);
    const auto took = std::chrono::steady_clock::now() - started;
    // Stops the test when nothing was found, because front() on an empty list is undefined. The
    // options entry follows 50 media entries and is thus the 51st.
    ASSERT_EQ(search.found.size(), 1u);
    EXPECT_EQ(
        describeFoundStream(search.found.front()).toStdString(),
        "9 slides, from the 51st response in the network log, at d.Presentation.Streams[1] (http://127.0.0.1/options)");
    // Generous, for a sanitizer build on a busy machine: a hang or a quadratic walk takes far longer.
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(SlideStreamFinder, AFileBeyondTheLimitIsRefusedUnread)
{
    test::TempDir dir;
    const std::filesystem::path path = dir.path() / "huge.har";
    {
        // The unnamed stream is destroyed at the end of the statement, so the file exists and is
        // closed before it is resized.
        std::ofstream(path) << "{";
    }
    // One byte over the limit, the smallest size that must be refused. The cast comes before the
    // addition, so the sum is formed in the wide unsigned type.
    std::filesystem::resize_file(path, std::uintmax_t(kMaxSlideFileBytes) + 1); // sparse: nothing is written
    try {
        findSlideStreamsInFile(path);
        FAIL() << "no error";
    } catch (const IOError& e) {
        EXPECT_NE(std::string(e.what()).find("more than the 4096 MiB slide data may hold"), std::string::npos)
            << e.what();
    }
    // A file that does not exist gives the same error type as one that is too large.
    EXPECT_THROW(findSlideStreamsInFile(dir.path() / "missing.json"), IOError);
}

} // namespace
} // namespace tessaly
