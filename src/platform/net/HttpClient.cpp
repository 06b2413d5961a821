#include "platform/net/HttpClient.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

#include "Version.h"
#include "platform/net/CurlHandles.h"
#include "platform/net/HttpFailure.h"
#include "platform/net/Redaction.h"
#include "platform/net/TransferFile.h"

namespace tessaly {

using net::checkCurl;
using net::CurlEasy;
using net::CurlMulti;

namespace {

using Clock = std::chrono::steady_clock;

// Over HTTP/1.1 each transfer needs a connection of its own. 64 per host matches what `curl --parallel`
// is commonly run with for bulk fetches: a run of hundreds of small images is bound by round trips, and
// fewer connections make it proportionally slower, while a lecture service's front end takes 64 from one
// user without trouble once it has shown that it answers.
constexpr std::size_t kMaxConnectionsPerHost = 64;
// How many new connections a host that has not answered yet may have under way (opening, or open but
// not yet answered) at once: fewer than the smallest listen queue in common use (5, which Linux rounds
// up to 6), so that none of our connection attempts is dropped and resent a second later. A host may
// then have twice as many under way as it has answered connections so far: the connections triple
// every round trip while the server keeps taking them (64 after four round trips, which keeps a run
// from a far-away host within a few round trips of curl's 64 at once) and stop growing while it does
// not. Requests that can reuse an open connection need none of these.
constexpr std::size_t kFirstConnectingPerHost = 4;
// A host that multiplexes carries streams, not connections: browsers keep one connection, and where the
// server allows few streams on each, a few connections are enough to keep it busy; the other transfers
// wait inside libcurl for a stream (not timed, as they have not started).
constexpr long kMaxMultiplexedConnectionsPerHost = 4;
// Transfers handed to libcurl at once; the rest wait in our queue without a handle, a file or a clock
// running. One per connection over HTTP/1.1, and over HTTP/2 streams of a few connections: below the
// 100 streams libcurl, nginx and nghttpd allow at once. libcurl 7.88 now and then leaves the last bytes
// of a stream unread for good when a run keeps the server at its stream limit (3 runs in 21 of 500
// slides at 100 at once; none in 28 at 64): the attempt's time-out then fetched that slide twice.
constexpr std::size_t kMaxActiveTransfers = 64;
constexpr long kMaxRedirects = 10;
// The body of an error answer is read to its end, so that its connection can serve the next request,
// unless it is longer than this.
constexpr std::uint64_t kMaxErrorBodyBytes = 1u << 20;
// How long the worker sleeps at most while transfers run or wait, and how often it checks limits and
// stops. With nothing to do it sleeps longer; a new request wakes it at once.
constexpr int kBusyPollMs = 50;
constexpr auto kLimitCheckInterval = std::chrono::milliseconds(10);
constexpr int kIdlePollMs = 1000;

struct Outcome {
    std::uint64_t bytes = 0;
    std::exception_ptr error;
};

struct Transfer;

// What a host has shown so far, and how many of its transfers run. Owned by the worker thread;
// libcurl's callbacks, which run on it, update it.
struct Host {
    std::deque<std::unique_ptr<Transfer>> waiting;
    std::size_t active = 0; // handed to libcurl
    std::size_t opening = 0; // handed to libcurl, neither connecting nor sending yet
    std::size_t connecting = 0; // opened a connection that has not answered yet
    std::size_t connections = 0; // open sockets
    std::size_t answeredConnections = 0; // new connections that brought an answer, in all
    bool multiplexes = false;

    bool mayStartAnother() const
    {
        if (multiplexes) {
            return true; // libcurl queues the transfers for the streams of a few connections
        }
        if (active >= kMaxConnectionsPerHost) {
            return false;
        }
        // An idle connection takes the transfer; otherwise it opens one, if few are under way.
        return active < connections ||
               opening + connecting < std::max(kFirstConnectingPerHost, 2 * answeredConnections);
    }
};

// Requests to one scheme, host and port share connections, so they are paced together.
std::string hostKeyOf(const QString& url)
{
    const QUrl parsed(url);
    return QStringLiteral("%1://%2:%3")
        .arg(parsed.scheme().toLower(), parsed.host().toLower())
        .arg(parsed.port(-1))
        .toStdString();
}

QString seconds(std::chrono::milliseconds span)
{
    return QString::number(std::chrono::duration<double>(span).count(), 'g', 3) + QStringLiteral(" s");
}

struct Transfer {
    explicit Transfer(HttpFileRequest r) : request(std::move(r)), file(request.target), hostKey(hostKeyOf(request.url))
    {
    }

    template <typename ErrorType>
    std::exception_ptr error(const QString& detail) const
    {
        return std::make_exception_ptr(
            ErrorType(hideSecrets(request.context + QStringLiteral(": ") + detail, request.secrets)));
    }

    // The attempt's clock starts once, at its first connect or request; later ones (redirects, happy
    // eyeballs) keep it.
    void start()
    {
        if (!windowStart) {
            windowStart = Clock::now();
            --host->opening;
        }
    }

    void openedSocket()
    {
        start();
        ++host->connections;
        if (!newConnection) {
            newConnection = true;
            ++host->connecting;
        }
    }

    // The first status line is the host's sign of life, and tells whether it speaks HTTP/2.
    void answer(bool multiplexed)
    {
        if (!answered) {
            answered = true;
            if (newConnection) {
                --host->connecting;
                ++host->answeredConnections;
            }
            host->multiplexes = host->multiplexes || multiplexed;
        }
    }

    // Leaves the host's counts as if the transfer had never started.
    void leaveHost()
    {
        --host->active;
        if (!windowStart) {
            --host->opening;
        }
        if (newConnection && !answered) {
            --host->connecting;
        }
    }

    HttpFileRequest request;
    QPromise<Outcome> promise;
    TransferFile file;
    std::string hostKey;
    Host* host = nullptr;
    CurlEasy easy;
    net::CurlSlist headers;
    // The start of the current progress window and the body bytes that arrived in it.
    std::optional<Clock::time_point> windowStart;
    std::uint64_t windowBytes = 0;
    QByteArray head;
    std::exception_ptr writeError;
    bool tooLarge = false;
    bool newConnection = false;
    bool answered = false;
    // Whether the body being received is the one asked for (a 2xx answer's), read at its first byte.
    std::optional<bool> wantedBody;
    std::uint64_t unwantedBytes = 0;
    char errorText[CURL_ERROR_SIZE] = {};
};

net::TransferFacts factsOf(const Transfer& transfer, CURLcode code)
{
    CURL* easy = transfer.easy.get();
    net::TransferFacts facts;
    facts.code = code;
    checkCurl(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &facts.status), "CURLINFO_RESPONSE_CODE");
    checkCurl(curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &facts.announced),
              "CURLINFO_CONTENT_LENGTH_DOWNLOAD_T");
    checkCurl(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &facts.received), "CURLINFO_SIZE_DOWNLOAD_T");
    checkCurl(curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.systemError), "CURLINFO_OS_ERRNO");
    curl_off_t retryAfter = 0;
    checkCurl(curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter), "CURLINFO_RETRY_AFTER");
    if (retryAfter > 0) {
        facts.retryAfter = std::chrono::seconds(retryAfter);
    }
    const char* effective = nullptr;
    checkCurl(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), "CURLINFO_EFFECTIVE_URL");
    facts.host = QUrl(QString::fromUtf8(effective ? effective : "")).host();
    facts.curlText = QString::fromUtf8(transfer.errorText);
    return facts;
}

QByteArray contentTypeOf(CURL* easy)
{
    const char* type = nullptr;
    checkCurl(curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type), "CURLINFO_CONTENT_TYPE");
    return QByteArray(type ? type : "");
}

// Only a successful answer's body goes to the file. An error answer's body is read and dropped, so
// that its connection can be used again, and the answer itself is the error.
bool isWanted(Transfer& transfer)
{
    if (!transfer.wantedBody) {
        long status = 0;
        transfer.wantedBody = curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                              status >= 200 && status <= 299;
    }
    return *transfer.wantedBody;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!isWanted(*transfer)) {
        transfer->unwantedBytes += length;
        return transfer->unwantedBytes > kMaxErrorBodyBytes ? CURL_WRITEFUNC_ERROR : length;
    }
    if (transfer->file.size() + length > transfer->request.maxBodyBytes) {
        transfer->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        transfer->file.write(data, length);
    } catch (const std::exception& e) {
        transfer->writeError = transfer->error<IOError>(QString::fromUtf8(e.what()));
        return CURL_WRITEFUNC_ERROR;
    }
    const auto headRoom = HttpFileRequest::kBodyHeadBytes - static_cast<std::size_t>(transfer->head.size());
    transfer->head.append(data, static_cast<qsizetype>(std::min(headRoom, length)));
    transfer->windowBytes += length;
    if (transfer->windowBytes >= HttpFileRequest::kProgressBytes) {
        transfer->windowStart = Clock::now();
        transfer->windowBytes = 0;
    }
    return length;
}

// libcurl words an HTTP/2 answer "HTTP/2 200".
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    if (line.startsWith("HTTP/")) {
        transfer->answer(line.startsWith("HTTP/2") || line.startsWith("HTTP/3"));
    }
    return length;
}

// libcurl calls this for every socket it opens for the transfer, before connecting: the attempt starts
// here when it needs a connection of its own, so connecting is timed like the rest of the attempt.
int onSocketOpened(void* user, curl_socket_t, curlsocktype)
{
    static_cast<Transfer*>(user)->openedSocket();
    return CURL_SOCKOPT_OK;
}

// A connection outlives the transfer that opened it, so its closing is told to the host.
int onSocketClosed(void* user, curl_socket_t socket)
{
    auto* host = static_cast<Host*>(user);
    host->connections -= std::min<std::size_t>(host->connections, 1); // every socket was counted; never below 0
    return ::close(socket);
}

// libcurl calls this once a connection is ready and the request is about to go out: the start of an
// attempt that found a connection already open (or waited for another transfer's).
int onRequestReady(void* user, char*, char*, int, int)
{
    static_cast<Transfer*>(user)->start();
    return CURL_PREREQFUNC_OK;
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value, const char* name)
{
    checkCurl(curl_easy_setopt(easy, option, value), name);
}

bool isHttps(const QByteArray& url)
{
    return url.size() > 8 && qstrnicmp(url.constData(), "https://", 8) == 0;
}

CurlEasy makeEasy(Transfer& transfer, const QByteArray& url, const TlsTrust& trust)
{
    static const QByteArray userAgent = QByteArrayLiteral("Tessaly/") + kVersion;
    CurlEasy easy(curl_easy_init());
    if (!easy) {
        throw InvalidOperationError(QStringLiteral("curl_easy_init failed"));
    }
    CURL* e = easy.get();
    // CURLOPT_URL copies the string, so the temporary is enough.
    setOption(e, CURLOPT_URL, url.constData(), "CURLOPT_URL");
    setOption(e, CURLOPT_PROTOCOLS_STR, "http,https", "CURLOPT_PROTOCOLS_STR");
    setOption(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "CURLOPT_REDIR_PROTOCOLS_STR");
    setOption(e, CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION");
    setOption(e, CURLOPT_MAXREDIRS, kMaxRedirects, "CURLOPT_MAXREDIRS");
    setOption(e, CURLOPT_USERAGENT, userAgent.constData(), "CURLOPT_USERAGENT");
    if (!transfer.request.accept.isEmpty()) {
        curl_slist* list = curl_slist_append(nullptr, ("Accept: " + transfer.request.accept).constData());
        if (!list) {
            throw InvalidOperationError(QStringLiteral("curl_slist_append failed"));
        }
        transfer.headers.reset(list);
        setOption(e, CURLOPT_HTTPHEADER, list, "CURLOPT_HTTPHEADER");
    }
    setOption(e, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
    setOption(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS), "CURLOPT_HTTP_VERSION");
    // Over https the first connection's handshake tells whether the host multiplexes, and the others
    // wait that long to share it. Plain http never multiplexes (HTTP/2 is asked for over TLS only), but
    // libcurl would learn that only from the first response, holding every other request until then.
    setOption(e, CURLOPT_PIPEWAIT, isHttps(url) ? 1L : 0L, "CURLOPT_PIPEWAIT");
    if (!trust.authorities.empty()) {
        const std::string authorities = trust.authorities.string();
        setOption(e, CURLOPT_CAINFO, authorities.c_str(), "CURLOPT_CAINFO");
        setOption(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr), "CURLOPT_CAPATH");
    }
    // Decoded bodies are capped in onBody, so a compressed bomb stops at the limit.
    setOption(e, CURLOPT_ACCEPT_ENCODING, "", "CURLOPT_ACCEPT_ENCODING");
    setOption(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.request.maxBodyBytes),
              "CURLOPT_MAXFILESIZE_LARGE");
    // libcurl's whole-transfer time-out would count time queued for a connection and cut off a slow
    // transfer that still moves; ours starts in onSocketOpened or onRequestReady. libcurl's connect
    // time-out, started with the connect, only bounds the name look-up, which comes before the socket.
    setOption(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.request.timeLimit.count()),
              "CURLOPT_CONNECTTIMEOUT_MS");
    setOption(e, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened, "CURLOPT_SOCKOPTFUNCTION");
    setOption(e, CURLOPT_SOCKOPTDATA, static_cast<void*>(&transfer), "CURLOPT_SOCKOPTDATA");
    setOption(e, CURLOPT_CLOSESOCKETFUNCTION, &onSocketClosed, "CURLOPT_CLOSESOCKETFUNCTION");
    setOption(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(transfer.host), "CURLOPT_CLOSESOCKETDATA");
    setOption(e, CURLOPT_WRITEFUNCTION, &onBody, "CURLOPT_WRITEFUNCTION");
    setOption(e, CURLOPT_WRITEDATA, static_cast<void*>(&transfer), "CURLOPT_WRITEDATA");
    setOption(e, CURLOPT_HEADERFUNCTION, &onHeader, "CURLOPT_HEADERFUNCTION");
    setOption(e, CURLOPT_HEADERDATA, static_cast<void*>(&transfer), "CURLOPT_HEADERDATA");
    setOption(e, CURLOPT_PREREQFUNCTION, &onRequestReady, "CURLOPT_PREREQFUNCTION");
    setOption(e, CURLOPT_PREREQDATA, static_cast<void*>(&transfer), "CURLOPT_PREREQDATA");
    setOption(e, CURLOPT_ERRORBUFFER, transfer.errorText, "CURLOPT_ERRORBUFFER");
    return easy;
}

} // namespace

class HttpClient::Worker {
public:
    explicit Worker(TlsTrust trust) : trust_(std::move(trust))
    {
        net::ensureCurlInitialized();
        multi_.reset(curl_multi_init());
        if (!multi_) {
            throw InvalidOperationError(QStringLiteral("curl_multi_init failed"));
        }
        setHostConnections(static_cast<long>(kMaxConnectionsPerHost));
        checkCurl(curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxConnectionsPerHost)),
                  "CURLMOPT_MAXCONNECTS");
        checkCurl(curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX), "CURLMOPT_PIPELINING");
        thread_ = std::thread([this] { run(); });
    }

    ~Worker() { shutdown(); }

    void submit(std::unique_ptr<Transfer> transfer)
    {
        std::unique_lock lock(mutex_);
        if (quitting_) {
            lock.unlock();
            complete(*transfer,
                     {0, transfer->error<OperationCanceledError>(QStringLiteral("the HTTP client was closed"))});
            return;
        }
        submitted_.push_back(std::move(transfer));
        lock.unlock();
        wakeup();
    }

    void wakeup() noexcept
    {
        // Fails only on a broken handle; the poll interval then still picks the change up.
        curl_multi_wakeup(multi_.get());
    }

    // Fails what is still queued or running and ends the worker thread. Safe to call twice.
    void shutdown()
    {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wakeup();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void run()
    {
        for (;;) {
            if (!takeSubmitted()) {
                break;
            }
            try {
                int running = 0;
                checkCurl(curl_multi_perform(multi_.get(), &running), "curl_multi_perform");
                collectFinished();
                enforceLimits();
                // A slot freed or an answer came in: what waits goes out now, not after a poll.
                if (startWaiting()) {
                    continue;
                }
                const int pollMs = active_.empty() && waitingCount_ == 0 ? kIdlePollMs : kBusyPollMs;
                checkCurl(curl_multi_poll(multi_.get(), nullptr, 0, pollMs, nullptr), "curl_multi_poll");
            } catch (...) {
                // Only a broken multi handle gets here; pause so a lasting fault cannot spin the thread.
                failAll(std::current_exception());
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPollMs));
            }
        }
        std::deque<std::unique_ptr<Transfer>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(submitted_);
        }
        for (auto& transfer : left) {
            enqueue(std::move(transfer));
        }
        failAll(nullptr);
    }

    // Moves new requests into their host's queue; false once the client is closing.
    bool takeSubmitted()
    {
        std::deque<std::unique_ptr<Transfer>> taken;
        {
            std::lock_guard lock(mutex_);
            if (quitting_) {
                return false;
            }
            taken.swap(submitted_);
        }
        for (auto& transfer : taken) {
            enqueue(std::move(transfer));
        }
        return true;
    }

    void enqueue(std::unique_ptr<Transfer> transfer)
    {
        Host& host = hosts_[transfer->hostKey];
        transfer->host = &host;
        host.waiting.push_back(std::move(transfer));
        ++waitingCount_;
    }

    // Hands waiting transfers to libcurl as far as the limits allow, taking the hosts in turn; true
    // when any went.
    bool startWaiting()
    {
        bool started = false;
        for (bool progress = true; progress && active_.size() < kMaxActiveTransfers;) {
            progress = false;
            for (auto& entry : hosts_) {
                Host& host = entry.second;
                if (active_.size() >= kMaxActiveTransfers) {
                    break;
                }
                if (host.waiting.empty() || !host.mayStartAnother()) {
                    continue;
                }
                auto transfer = std::move(host.waiting.front());
                host.waiting.pop_front();
                --waitingCount_;
                progress = true;
                started = startOne(std::move(transfer)) || started;
            }
        }
        return started;
    }

    bool startOne(std::unique_ptr<Transfer> transfer)
    {
        if (transfer->host->multiplexes && !multiplexedCap_) {
            // libcurl's limit counts connections per host for every host alike: a run that mixes a
            // multiplexing host with HTTP/1.1 ones keeps to a few connections on each.
            setHostConnections(kMaxMultiplexedConnectionsPerHost);
            multiplexedCap_ = true;
        }
        if (transfer->request.stop.stop_requested()) {
            completeStopped(*transfer);
            return false;
        }
        try {
            transfer->file.open();
            transfer->easy = makeEasy(*transfer, transfer->request.url.toUtf8(), trust_);
            checkCurl(curl_multi_add_handle(multi_.get(), transfer->easy.get()), "curl_multi_add_handle");
        } catch (const IOError& e) {
            transfer->easy.reset();
            complete(*transfer, {0, transfer->error<IOError>(QString::fromUtf8(e.what()))});
            return false;
        } catch (const std::exception& e) {
            transfer->easy.reset();
            complete(*transfer, {0, transfer->error<InvalidOperationError>(QString::fromUtf8(e.what()))});
            return false;
        }
        ++transfer->host->active;
        ++transfer->host->opening;
        CURL* easy = transfer->easy.get();
        active_.emplace(easy, std::move(transfer));
        return true;
    }

    void setHostConnections(long connections)
    {
        checkCurl(curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections),
                  "CURLMOPT_MAX_HOST_CONNECTIONS");
    }

    void collectFinished()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // Read the result before the handle is removed: the message belongs to it.
            const CURLcode code = message->data.result;
            CURL* easy = message->easy_handle;
            auto found = active_.find(easy);
            if (found == active_.end()) {
                continue;
            }
            Outcome outcome = outcomeOf(*found->second, code);
            auto transfer = release(easy);
            if (outcome.error) {
                complete(*transfer, std::move(outcome));
            } else {
                commitElsewhere(std::move(transfer));
            }
        }
    }

    void enforceLimits()
    {
        const auto now = Clock::now();
        if (now - lastLimitCheck_ < kLimitCheckInterval) {
            return;
        }
        lastLimitCheck_ = now;
        std::vector<CURL*> stopped;
        std::vector<CURL*> late;
        for (const auto& [easy, transfer] : active_) {
            if (transfer->request.stop.stop_requested()) {
                stopped.push_back(easy);
            } else if (transfer->windowStart && now - *transfer->windowStart > transfer->request.timeLimit) {
                late.push_back(easy);
            }
        }
        for (CURL* easy : stopped) {
            completeStopped(*release(easy));
        }
        // Queued transfers end on a stop too, not only once a slot frees up.
        for (auto& entry : hosts_) {
            auto& waiting = entry.second.waiting;
            for (auto it = waiting.begin(); it != waiting.end();) {
                if ((*it)->request.stop.stop_requested()) {
                    completeStopped(**it);
                    it = waiting.erase(it);
                    --waitingCount_;
                } else {
                    ++it;
                }
            }
        }
        for (CURL* easy : late) {
            auto transfer = release(easy);
            const QString detail = QStringLiteral("no progress for %1").arg(seconds(transfer->request.timeLimit));
            complete(*transfer, {0, transfer->error<HttpTimeoutError>(detail)});
        }
    }

    // Takes the transfer out of libcurl; nothing of it is touched by libcurl afterwards.
    std::unique_ptr<Transfer> release(CURL* easy)
    {
        auto found = active_.find(easy);
        if (found == active_.end()) {
            return nullptr;
        }
        auto transfer = std::move(found->second);
        active_.erase(found);
        transfer->leaveHost();
        if (curl_multi_remove_handle(multi_.get(), easy) != CURLM_OK) {
            // Only a corrupt multi handle refuses; it may still point at the easy handle, so freeing
            // that would be worse than leaking it. The transfer ends either way.
            (void)transfer->easy.release();
        }
        transfer->easy.reset();
        return transfer;
    }

    static Outcome outcomeOf(Transfer& transfer, CURLcode code)
    {
        if (transfer.writeError) {
            return {0, transfer.writeError};
        }
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            return {0, transfer.error<NetworkError>(QStringLiteral("the body is larger than the limit of %1 bytes")
                                                        .arg(transfer.request.maxBodyBytes))};
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            return {0, transfer.error<HttpTimeoutError>(QString::fromUtf8(transfer.errorText))};
        }
        if (auto failure =
                net::transportFailure(factsOf(transfer, code), transfer.request.context, transfer.request.secrets)) {
            return {0, failure};
        }
        if (transfer.request.refuseBody) {
            const QString refusal = transfer.request.refuseBody(transfer.head, contentTypeOf(transfer.easy.get()));
            if (!refusal.isEmpty()) {
                return {0, transfer.error<NetworkError>(refusal)};
            }
        }
        return {transfer.file.size(), nullptr};
    }

    // Publishing a body waits for the disk to hold it (a few milliseconds a file, more on a busy disk).
    // On the pool the files of many transfers are flushed at once, and this thread keeps the others
    // moving meanwhile.
    static void commitElsewhere(std::unique_ptr<Transfer> transfer)
    {
        std::shared_ptr<Transfer> committing(std::move(transfer));
        QThreadPool::globalInstance()->start([committing] {
            Outcome outcome{committing->file.size(), nullptr};
            try {
                committing->file.commit();
            } catch (const std::exception& e) {
                outcome = {0, committing->error<IOError>(QString::fromUtf8(e.what()))};
            }
            complete(*committing, std::move(outcome));
        });
    }

    void failAll(std::exception_ptr error)
    {
        std::vector<CURL*> handles;
        for (const auto& entry : active_) {
            handles.push_back(entry.first);
        }
        std::deque<std::unique_ptr<Transfer>> ended;
        for (CURL* easy : handles) {
            ended.push_back(release(easy));
        }
        for (auto& entry : hosts_) {
            for (auto& transfer : entry.second.waiting) {
                ended.push_back(std::move(transfer));
            }
            entry.second.waiting.clear();
        }
        waitingCount_ = 0;
        for (auto& transfer : ended) {
            complete(*transfer, {0, error ? error
                                          : transfer->error<OperationCanceledError>(
                                                QStringLiteral("the HTTP client was closed"))});
        }
    }

    static void complete(Transfer& transfer, Outcome outcome)
    {
        // A failed transfer's partial file goes before the waiter hears of the failure, so the
        // waiter never sees it; a committed file is no longer there to remove.
        transfer.file.discard();
        transfer.promise.addResult(std::move(outcome));
        transfer.promise.finish();
    }

    static void completeStopped(Transfer& transfer)
    {
        complete(transfer, {0, transfer.error<OperationCanceledError>(QStringLiteral("stopped"))});
    }

    const TlsTrust trust_;
    // Declared before the multi handle, which closes its connections when it goes and tells their hosts.
    std::unordered_map<std::string, Host> hosts_;
    CurlMulti multi_;
    std::mutex mutex_;
    bool quitting_ = false;
    std::deque<std::unique_ptr<Transfer>> submitted_;
    // Owned by the worker thread alone, like hosts_, whose entries stay for the client's life: transfers
    // and connections point at them, and what a host showed still holds for the next request.
    std::size_t waitingCount_ = 0;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    bool multiplexedCap_ = false;
    Clock::time_point lastLimitCheck_{};
    std::thread thread_;
};

TlsTrust TlsTrust::fromEnvironment()
{
    const QByteArray file = qgetenv("CURL_CA_BUNDLE");
    return TlsTrust{std::filesystem::path(file.toStdString())};
}

HttpClient::HttpClient(TlsTrust trust) : worker_(std::make_shared<Worker>(std::move(trust))) {}

HttpClient::~HttpClient()
{
    worker_->shutdown();
}

QCoro::Task<std::uint64_t> HttpClient::DownloadFileAsync(HttpFileRequest request)
{
    auto transfer = std::make_unique<Transfer>(std::move(request));
    transfer->promise.start();
    QFuture<Outcome> future = transfer->promise.future();
    std::shared_ptr<Worker> worker = worker_;
    std::stop_callback wake(transfer->request.stop, [worker] { worker->wakeup(); });
    worker->submit(std::move(transfer));
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return outcome.bytes;
}

} // namespace tessaly
