#include "slides/SlideStreamFinder.h"

#include <cerrno>

#include <functional>
#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/QtFile.h"
#include "platform/core/SystemError.h"
#include "slides/SlideSchedule.h"

namespace tessaly {

namespace {

const QLatin1String kSlidesKey("Slides");
const QLatin1String kTemplateKey("SlideImageFileNameTemplate");
constexpr qsizetype kMaxDepth = 10000;
// Keys and the few short values the walk keeps (a request's address) are cut to this many bytes.
constexpr qsizetype kMaxKeptBytes = 2048;
constexpr qsizetype kShownUrlCharacters = 100;
// How often a walk over a mapped file lets go of what it has passed.
constexpr qsizetype kPassedStep = qsizetype{32} << 20;
// How much of a response body is decoded to see whether it is JSON at all.
constexpr qsizetype kSniffedBytes = 256;

class ScanError : public std::runtime_error {
public:
    ScanError(const std::string& what, qsizetype at) : std::runtime_error(what), offset(at) {}
    qsizetype offset;
};

// The JSON text of a string's contents (between its quotes), unescaped to UTF-8. The walk has checked
// the escapes already; a lone surrogate becomes U+FFFD, as Qt's parser makes it.
QByteArray unescaped(QByteArrayView raw)
{
    if (!raw.contains('\\')) {
        return raw.toByteArray();
    }
    QString text;
    text.reserve(raw.size());
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            continue;
        }
        text += QString::fromUtf8(raw.sliced(plainFrom, i - plainFrom));
        const char c = raw[++i];
        switch (c) {
        case 'b':
            text += QChar(u'\b');
            break;
        case 'f':
            text += QChar(u'\f');
            break;
        case 'n':
            text += QChar(u'\n');
            break;
        case 'r':
            text += QChar(u'\r');
            break;
        case 't':
            text += QChar(u'\t');
            break;
        case 'u':
            text += QChar(char16_t(raw.sliced(i + 1, 4).toByteArray().toUShort(nullptr, 16)));
            i += 4;
            break;
        default:
            text += QLatin1Char(c);
            break; // '"', '\\', '/'
        }
        plainFrom = i + 1;
    }
    text += QString::fromUtf8(raw.sliced(plainFrom));
    return text.toUtf8();
}

// Walks one JSON text without building it, recording where the objects that hold a stream lie and,
// when the text is a network log, where each response's body lies.
class Walk {
public:
    struct Candidate {
        qsizetype begin = 0;
        qsizetype end = 0;
        QString path; // empty for the document itself
    };
    struct Response {
        int entry = 0; // from 0, in the log's order
        qsizetype textBegin = -1;
        qsizetype textEnd = -1;
        QByteArray encoding;
        QString url;
    };

    // lenientRoot: the document itself counts with either member, so that a stream object the user
    // gave missing the other one is told so, as it always was.
    Walk(QByteArrayView text, bool lenientRoot) : text_(text), lenientRoot_(lenientRoot) {}

    // Called as each network-log entry with a response body ends, so bodies are looked at while
    // their bytes are at hand.
    void onResponse(std::function<void(const Response&)> handler) { onResponse_ = std::move(handler); }
    // Called now and then with how far the walk has come: what lies before is not needed again,
    // except for the few stream objects found, which are read once more.
    void onPassed(std::function<void(qsizetype)> handler) { onPassed_ = std::move(handler); }

    void run()
    {
        skipSpace();
        bool wantValue = true;
        QByteArray key;
        for (;;) {
            if (onPassed_ && at_ - passed_ >= kPassedStep) {
                passed_ = at_;
                onPassed_(at_);
            }
            skipSpace();
            if (wantValue) {
                const char c = peek("a value");
                if (c == '{' || c == '[') {
                    open(c == '{', key);
                    ++at_;
                    skipSpace();
                    const char first = peek(c == '{' ? "a member or '}'" : "a value or ']'");
                    if (first == (c == '{' ? '}' : ']')) {
                        ++at_;
                        close();
                        wantValue = false;
                    } else if (c == '{') {
                        key = memberName();
                    }
                    continue;
                }
                scalar(key);
                wantValue = false;
                continue;
            }
            if (stack_.empty()) {
                break;
            }
            const bool object = stack_.back().object;
            const char c = peek(object ? "',' or '}'" : "',' or ']'");
            if (c == ',') {
                ++at_;
                if (object) {
                    skipSpace();
                    key = memberName();
                }
                wantValue = true;
            } else if (c == (object ? '}' : ']')) {
                ++at_;
                close();
            } else {
                throw ScanError(object ? "expected ',' or '}' after a member" : "expected ',' or ']' after a value",
                                at_);
            }
        }
        skipSpace();
        if (at_ != text_.size()) {
            throw ScanError("text after the end of the document", at_);
        }
    }

    bool rootIsContainer() const { return rootIsContainer_; }
    bool isNetworkLog() const { return networkLog_; }
    const std::vector<Candidate>& candidates() const { return candidates_; }
    int entries() const { return entries_; }

private:
    // Where a container sits in a network log; only these places are looked at for response bodies.
    enum class LogPlace { None, Root, Log, Entries, Entry, Request, Response, Content };

    struct Frame {
        bool object = false;
        bool hasSlides = false;
        bool hasTemplate = false;
        LogPlace place = LogPlace::None;
        qsizetype begin = 0;
        qsizetype children = 0;
        QString step; // ".key" or "[index]" from the parent
    };

    // The next character, where `expected` must follow.
    char peek(const char* expected) const
    {
        if (at_ >= text_.size()) {
            throw ScanError(std::string("the text ends where ") + expected + " should follow", at_);
        }
        return text_[at_];
    }

    void skipSpace()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                return;
            }
            ++at_;
        }
    }

    // The step from the container on top of the stack to its next child.
    QString nextStep(const QByteArray& key)
    {
        if (stack_.empty()) {
            return {};
        }
        Frame& parent = stack_.back();
        const qsizetype index = parent.children++;
        return parent.object ? QStringLiteral(".") + QString::fromUtf8(key) : QStringLiteral("[%1]").arg(index);
    }

    LogPlace placeOf(bool object, const QByteArray& key) const
    {
        if (stack_.empty()) {
            return object ? LogPlace::Root : LogPlace::None;
        }
        switch (stack_.back().place) {
        case LogPlace::Root:
            return object && key == "log" ? LogPlace::Log : LogPlace::None;
        case LogPlace::Log:
            return !object && key == "entries" ? LogPlace::Entries : LogPlace::None;
        case LogPlace::Entries:
            return object ? LogPlace::Entry : LogPlace::None;
        case LogPlace::Entry:
            if (object && key == "request") {
                return LogPlace::Request;
            }
            return object && key == "response" ? LogPlace::Response : LogPlace::None;
        case LogPlace::Response:
            return object && key == "content" ? LogPlace::Content : LogPlace::None;
        default:
            return LogPlace::None;
        }
    }

    void open(bool object, const QByteArray& key)
    {
        if (stack_.size() >= kMaxDepth) {
            throw ScanError("the document is nested too deeply", at_);
        }
        if (stack_.empty()) {
            rootIsContainer_ = true;
        }
        Frame frame;
        frame.object = object;
        frame.place = placeOf(object, key);
        frame.begin = at_;
        frame.step = nextStep(key);
        if (frame.place == LogPlace::Entries) {
            networkLog_ = true;
        }
        if (frame.place == LogPlace::Entry) {
            response_ = Response{entries_++, -1, -1, {}, {}};
        }
        stack_.push_back(std::move(frame));
    }

    void close()
    {
        const Frame& frame = stack_.back();
        const bool root = stack_.size() == 1;
        if (frame.object && ((frame.hasSlides && frame.hasTemplate) ||
                             (root && lenientRoot_ && (frame.hasSlides || frame.hasTemplate)))) {
            candidates_.push_back({frame.begin, at_, root ? QString() : path()});
        }
        if (frame.place == LogPlace::Entry && response_.textBegin >= 0 && onResponse_) {
            onResponse_(response_);
        }
        stack_.pop_back();
    }

    QString path() const
    {
        QString result;
        for (const Frame& frame : stack_) {
            result += frame.step;
        }
        return result.startsWith(QLatin1Char('.')) ? result.mid(1) : result;
    }

    // A string from its opening quote; returns its contents' range and leaves the position after it.
    std::pair<qsizetype, qsizetype> string()
    {
        const qsizetype begin = ++at_;
        const char* data = text_.data();
        const qsizetype size = text_.size();
        for (;;) {
            while (at_ < size) {
                const auto c = static_cast<unsigned char>(data[at_]);
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                ++at_;
            }
            if (at_ >= size) {
                throw ScanError("a string is not closed", begin - 1);
            }
            const char c = data[at_];
            if (c == '"') {
                return {begin, at_++};
            }
            if (c != '\\') {
                throw ScanError("a control character inside a string", at_);
            }
            if (at_ + 1 >= size) {
                throw ScanError("a string is not closed", begin - 1);
            }
            const char escaped = data[at_ + 1];
            if (escaped == 'u') {
                if (at_ + 6 > size) {
                    throw ScanError("a string is not closed", begin - 1);
                }
                for (qsizetype i = at_ + 2; i < at_ + 6; ++i) {
                    if (!std::isxdigit(static_cast<unsigned char>(data[i]))) {
                        throw ScanError("a \\u escape without four hexadecimal digits", at_);
                    }
                }
                at_ += 6;
            } else if (QByteArrayView("\"\\/bfnrt").contains(escaped)) {
                at_ += 2;
            } else {
                throw ScanError("an unknown escape in a string", at_);
            }
        }
    }

    QByteArray keptString(std::pair<qsizetype, qsizetype> range) const
    {
        return unescaped(text_.sliced(range.first, std::min(range.second - range.first, kMaxKeptBytes)));
    }

    QByteArray memberName()
    {
        if (peek("a member name") != '"') {
            throw ScanError("expected a member name in quotes", at_);
        }
        QByteArray key = keptString(string());
        skipSpace();
        if (peek("':'") != ':') {
            throw ScanError("expected ':' after a member name", at_);
        }
        ++at_;
        Frame& object = stack_.back();
        object.hasSlides = object.hasSlides || key == kSlidesKey;
        object.hasTemplate = object.hasTemplate || key == kTemplateKey;
        return key;
    }

    void scalar(const QByteArray& key)
    {
        if (stack_.empty()) {
            // A document that is one plain value holds no object at all.
            rootIsContainer_ = false;
        } else {
            nextStep(key);
        }
        const char c = text_[at_];
        if (c == '"') {
            const auto range = string();
            if (!stack_.empty()) {
                logString(key, range);
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();
        } else {
            literal();
        }
    }

    void logString(const QByteArray& key, std::pair<qsizetype, qsizetype> range)
    {
        const LogPlace place = stack_.back().place;
        if (place == LogPlace::Content && key == "text") {
            response_.textBegin = range.first;
            response_.textEnd = range.second;
        } else if (place == LogPlace::Content && key == "encoding") {
            response_.encoding = keptString(range);
        } else if (place == LogPlace::Request && key == "url") {
            response_.url = QString::fromUtf8(keptString(range));
        }
    }

    void digits()
    {
        const qsizetype from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        if (at_ == from) {
            throw ScanError("a number without digits", at_);
        }
    }

    void number()
    {
        if (text_[at_] == '-') {
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else {
            digits();
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            digits();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            digits();
        }
    }

    void literal()
    {
        for (const QByteArrayView word : {QByteArrayView("true"), QByteArrayView("false"), QByteArrayView("null")}) {
            if (text_.sliced(at_).startsWith(word)) {
                at_ += word.size();
                return;
            }
        }
        throw ScanError("an unexpected character", at_);
    }

    QByteArrayView text_;
    const bool lenientRoot_;
    qsizetype at_ = 0;
    std::vector<Frame> stack_;
    bool rootIsContainer_ = false;
    bool networkLog_ = false;
    int entries_ = 0;
    Response response_;
    std::vector<Candidate> candidates_;
    std::function<void(const Response&)> onResponse_;
    std::function<void(qsizetype)> onPassed_;
    qsizetype passed_ = 0;
};

QString ordinal(int n)
{
    static const char* const words[] = {"first",   "second", "third", "fourth", "fifth",    "sixth",
                                        "seventh", "eighth", "ninth", "tenth",  "eleventh", "twelfth"};
    if (n >= 1 && n <= 12) {
        return QLatin1String(words[n - 1]);
    }
    const int lastTwo = n % 100;
    const int last = n % 10;
    const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                         : last == 1                      ? "st"
                         : last == 2                      ? "nd"
                         : last == 3                      ? "rd"
                                                          : "th";
    return QString::number(n) + QLatin1String(suffix);
}

QString shortUrl(const QString& url)
{
    return url.size() > kShownUrlCharacters ? url.left(kShownUrlCharacters - 1) + QChar(u'…') : url;
}

// A stream as found, before its place is put in words.
struct Hit {
    QJsonObject stream;
    qsizetype slideCount = 0;
    QString path; // empty: the document itself
    std::optional<Walk::Response> response; // set when it came from a network log's response
};

struct Hits {
    std::vector<Hit> withSlides;
    int withoutSlides = 0;
    bool documentIsStream = false;
    bool networkLog = false;
    int jsonResponses = 0;
    int responses = 0; // entries with a response body
    int entries = 0;
    int cutBodies = 0; // JSON bodies the browser cut at its size limit
};

[[noreturn]] void notJson(QByteArrayView text, const ScanError& error)
{
    if (text.size() <= kMaxSlideDocumentBytes) {
        // The same words the stream reader has always used, for a document small enough to hand it.
        parseSlideStream(QString::fromUtf8(text));
    }
    throw JsonError(
        QStringLiteral("the slide data is not JSON: %1 at byte %2").arg(QLatin1String(error.what())).arg(error.offset));
}

void addHit(Hits& hits, Hit hit)
{
    for (const Hit& earlier : hits.withSlides) {
        if (earlier.stream == hit.stream) {
            return;
        }
    }
    hits.withSlides.push_back(std::move(hit));
}

// The walk checks the syntax only; the parser also refuses what a double cannot hold.
QJsonObject objectAt(QByteArrayView text, const Walk::Candidate& candidate)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(text.sliced(candidate.begin, candidate.end - candidate.begin).toByteArray(), &error);
    if (document.isObject()) {
        return document.object();
    }
    if (candidate.path.isEmpty()) {
        notJson(text, ScanError(error.errorString().toStdString(), error.offset));
    }
    throw JsonError(QStringLiteral("the slide stream at %1 is not JSON: %2").arg(candidate.path, error.errorString()));
}

using Passed = std::function<void(qsizetype)>;
Hits search(QByteArrayView text, bool inResponse, const Passed& passed = {});

bool startsLikeJson(QByteArrayView start)
{
    if (start.startsWith("\xEF\xBB\xBF")) {
        start = start.sliced(3);
    }
    start = start.trimmed();
    return start.startsWith('{') || start.startsWith('[');
}

// The first bytes of a string's contents, cut after a whole escape.
QByteArrayView escapedPrefix(QByteArrayView raw, qsizetype bytes)
{
    qsizetype at = 0;
    while (at < raw.size() && at < bytes) {
        at += raw[at] != '\\' ? 1 : raw[at + 1] == 'u' ? 6 : 2;
    }
    return raw.first(std::min(at, raw.size()));
}

// A response's body when it is JSON; nothing for an image, a script, a body too big to be slide data.
// Its first bytes tell, so a media body is never decoded whole.
std::optional<QByteArray> jsonBody(QByteArrayView text, const Walk::Response& response)
{
    const QByteArrayView raw = text.sliced(response.textBegin, response.textEnd - response.textBegin);
    if (raw.size() > kMaxSlideDocumentBytes) {
        return std::nullopt;
    }
    const QByteArray start = unescaped(escapedPrefix(raw, kSniffedBytes));
    // Firefox marks every application/octet-stream body base64 yet writes its text as it is. JSON
    // starts with '{' or '[', which base64 never holds, so such a body cannot decode: it is read as
    // it stands.
    const bool base64 = response.encoding == "base64" && !startsLikeJson(start);
    if (!startsLikeJson(base64 ? QByteArray::fromBase64(start.left(start.size() / 4 * 4)) : start)) {
        return std::nullopt;
    }
    QByteArray body = unescaped(raw);
    if (base64) {
        auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        body = std::move(*decoded);
    }
    return body;
}

void searchResponse(QByteArrayView text, const Walk::Response& response, Hits& hits)
{
    ++hits.responses;
    const std::optional<QByteArray> body = jsonBody(text, response);
    if (!body) {
        return;
    }
    // Firefox keeps the first part of a body over its size limit and pads it to the full length with
    // NUL characters, which JSON never holds.
    if (body->contains('\0')) {
        ++hits.cutBodies;
        return;
    }
    Hits inner;
    try {
        inner = search(*body, true);
    } catch (const JsonError&) {
        return; // a body that only looked like JSON
    }
    ++hits.jsonResponses;
    hits.withoutSlides += inner.withoutSlides;
    for (Hit& hit : inner.withSlides) {
        hit.response = response;
        addHit(hits, std::move(hit));
    }
}

Hits search(QByteArrayView text, bool inResponse, const Passed& passed)
{
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    Walk walk(text, !inResponse);
    Hits inResponses;
    if (!inResponse) {
        walk.onResponse([&](const Walk::Response& response) { searchResponse(text, response, inResponses); });
    }
    walk.onPassed(passed);
    try {
        walk.run();
    } catch (const ScanError& error) {
        if (inResponse) {
            throw JsonError(QString::fromLatin1(error.what()));
        }
        notJson(text, error);
    }
    if (!walk.rootIsContainer()) {
        notJson(text, ScanError("a plain value, not an object", 0));
    }
    Hits hits;
    for (const Walk::Candidate& candidate : walk.candidates()) {
        QJsonObject stream = objectAt(text, candidate);
        const QJsonValue slides = stream.value(kSlidesKey);
        const qsizetype count = slides.isArray() ? slides.toArray().size() : 0;
        if (candidate.path.isEmpty() && !inResponse) {
            // The document is the stream itself: used as it is, whatever it holds.
            Hits document;
            document.documentIsStream = true;
            document.withSlides.push_back({std::move(stream), count, {}, std::nullopt});
            return document;
        }
        if (count == 0) {
            ++hits.withoutSlides;
            continue;
        }
        addHit(hits, {std::move(stream), count, candidate.path, std::nullopt});
    }
    if (walk.isNetworkLog()) {
        hits.networkLog = true;
        hits.entries = walk.entries();
        hits.responses = inResponses.responses;
        hits.jsonResponses = inResponses.jsonResponses;
        hits.cutBodies = inResponses.cutBodies;
        hits.withoutSlides += inResponses.withoutSlides;
        for (Hit& hit : inResponses.withSlides) {
            addHit(hits, std::move(hit));
        }
    }
    return hits;
}

QString placeOf(const Hit& hit, bool documentIsStream)
{
    if (documentIsStream) {
        return QStringLiteral("the slide-stream object");
    }
    if (!hit.response) {
        return QStringLiteral("%1 in the document").arg(hit.path);
    }
    QString place = QStringLiteral("the %1 response in the network log").arg(ordinal(hit.response->entry + 1));
    if (!hit.path.isEmpty()) {
        place += QStringLiteral(", at %1").arg(hit.path);
    }
    if (!hit.response->url.isEmpty()) {
        place += QStringLiteral(" (%1)").arg(shortUrl(hit.response->url));
    }
    return place;
}

} // namespace

namespace {

SlideStreamSearch describe(const Hits& hits)
{
    SlideStreamSearch result;
    for (const Hit& hit : hits.withSlides) {
        result.found.push_back(
            {hit.stream, hit.slideCount, placeOf(hit, hits.documentIsStream), hits.documentIsStream});
    }
    result.withoutSlides = hits.withoutSlides;
    if (hits.networkLog) {
        result.entriesWithoutBody = hits.entries - hits.responses;
        result.cutBodies = hits.cutBodies;
    }
    const auto counted = [](int n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    result.searched = hits.networkLog ? QStringLiteral("the network log's %1 (of %2)")
                                            .arg(counted(hits.jsonResponses, "JSON response", "JSON responses"),
                                                 counted(hits.entries, "entry", "entries"))
                                      : QStringLiteral("the JSON document");
    return result;
}

} // namespace

SlideStreamSearch findSlideStreams(QByteArrayView document)
{
    return describe(search(document, false));
}

SlideStreamSearch findSlideStreamsInFile(const std::filesystem::path& path)
{
    const QString name = pathText(path);
    QFile file;
    if (!openForReading(file, path)) {
        throw IOError(QStringLiteral("%1: %2").arg(name, systemErrorText(errno)));
    }
    const qint64 size = file.isSequential() ? 0 : file.size();
    if (size > kMaxSlideFileBytes) {
        throw IOError(QStringLiteral("%1: %2 MiB, more than the %3 MiB slide data may hold (save the network log "
                                     "without media content)")
                          .arg(name)
                          .arg(size >> 20)
                          .arg(kMaxSlideFileBytes >> 20));
    }
    if (!file.isSequential()) {
        // Mapped, not read: the walk passes over the file once and the kernel may drop what it has
        // passed, so a big network log costs no memory of its own.
        uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
        if (size > 0 && mapped == nullptr) {
            throw IOError(QStringLiteral("%1: %2").arg(name, file.errorString()));
        }
        if (mapped == nullptr) {
            return findSlideStreams({});
        }
        ::madvise(mapped, std::size_t(size), MADV_SEQUENTIAL);
        const auto page = qsizetype(::sysconf(_SC_PAGESIZE));
        // The pages passed are dropped from this process (the file keeps them): memory stays flat
        // however big the log. What is read again later is simply read from the file again.
        const Passed letGo = [mapped, page](qsizetype passed) {
            ::madvise(mapped, std::size_t(passed / page * page), MADV_DONTNEED);
        };
        return describe(search(QByteArrayView(reinterpret_cast<const char*>(mapped), size), false, letGo));
    }
    // A pipe or a device: read, up to what a document in memory may hold.
    const QByteArray bytes = file.read(kMaxSlideDocumentBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw IOError(QStringLiteral("%1: %2").arg(name, file.errorString()));
    }
    if (bytes.size() > kMaxSlideDocumentBytes) {
        throw IOError(QStringLiteral("%1: more than the %2 MiB slide data read through a pipe may hold (give a big "
                                     "network log as a file)")
                          .arg(name)
                          .arg(kMaxSlideDocumentBytes >> 20));
    }
    return findSlideStreams(bytes);
}

namespace {

// Why a network log may not show the stream although the player did load it, and how to save one that
// does: bodies left out, or cut at the browser's size limit.
QString incompleteLogText(const SlideStreamSearch& search)
{
    QString text;
    if (search.entriesWithoutBody > 0) {
        text += QStringLiteral("; %1 of the network log's responses %2 saved without %3 body: save the log again "
                               "with the responses' content (in the browser's network panel, Save All As HAR "
                               "with content)")
                    .arg(search.entriesWithoutBody)
                    .arg(QLatin1String(search.entriesWithoutBody == 1 ? "was" : "were"),
                         QLatin1String(search.entriesWithoutBody == 1 ? "its" : "their"));
    }
    if (search.cutBodies > 0) {
        text += QStringLiteral("; %1 of its JSON response bodies %2 cut at the browser's size limit: raise the limit "
                               "(Firefox: devtools.netmonitor.responseBodyLimit in about:config, 0 for none), "
                               "reload the player's page and save the log again")
                    .arg(search.cutBodies)
                    .arg(QLatin1String(search.cutBodies == 1 ? "was" : "were"));
    }
    return text;
}

} // namespace

const FoundSlideStream& onlySlideStream(const SlideStreamSearch& search)
{
    if (search.found.size() == 1) {
        return search.found.front();
    }
    if (search.found.empty()) {
        QString message = QStringLiteral("no slide stream found: looked for an object with \"%1\" and \"%2\" in %3")
                              .arg(kSlidesKey, kTemplateKey, search.searched);
        if (search.withoutSlides > 0) {
            message += QStringLiteral("; %1 such object%2 had no slides")
                           .arg(search.withoutSlides)
                           .arg(search.withoutSlides == 1 ? "" : "s");
        }
        message += incompleteLogText(search);
        throw JsonError(message);
    }
    QStringList listed;
    for (std::size_t i = 0; i < search.found.size(); ++i) {
        listed << QStringLiteral("%1. %2").arg(i + 1).arg(describeFoundStream(search.found[i]));
    }
    throw JsonError(QStringLiteral("%1 slide streams found, choose one: %2")
                        .arg(search.found.size())
                        .arg(listed.join(QStringLiteral("; "))));
}

QString describeFoundStream(const FoundSlideStream& found)
{
    return QStringLiteral("%1 slide%2, from %3")
        .arg(found.slideCount)
        .arg(found.slideCount == 1 ? "" : "s")
        .arg(found.place);
}

} // namespace tessaly
