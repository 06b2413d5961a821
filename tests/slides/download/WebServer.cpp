/*
 * Runs nginx from a generated configuration and counts what it served. The constructor calls
 * start, which takes a port from freePort, writes nginx.conf into the scratch folder, launches
 * nginx and polls accepts. A false result leads to another attempt on a new port, while an
 * exception ends construction. nginx logs its requests to a file in the scratch folder and tally
 * reads that file back, so the folder must outlive the object.
 */
#include "WebServer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QProcess>
#include <QString>

#include "TlsServer.h"

namespace tessaly::test {

using namespace std::chrono_literals;

class WebServer::Impl {
public:
    QProcess process;
    std::filesystem::path log;
    int port = 0;
};

WebServer::WebServer(const std::filesystem::path& documents, const std::filesystem::path& scratch, const Setup& setup)
    : impl_(std::make_unique<Impl>())
{
    // A free port may be taken by another test between our look and nginx's bind; nginx then exits,
    // and a fresh port is tried.
    for (int attempt = 1;; ++attempt) {
        if (start(documents, scratch, setup)) {
            return;
        }
        // Three attempts are made in all. Exceptions from start, such as a missing nginx program,
        // pass straight through without a retry, since another port would not help.
        if (attempt == 3) {
            throw std::runtime_error("nginx did not listen on 127.0.0.1:" + std::to_string(impl_->port));
        }
    }
}

bool WebServer::start(const std::filesystem::path& documents, const std::filesystem::path& scratch, const Setup& setup)
{
    impl_->port = freePort();
    impl_->log = scratch / "access.log";
    const std::string dir = scratch.string();
    // With daemon mode on, nginx would fork and the process started here would exit, leaving the
    // destructor nothing to terminate.
    std::ostringstream config;
    // One process that stays in front, writing nothing outside the scratch folder.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
           << "events { worker_connections 1024; }\n"
           << "http {\n"
           << "  types { image/png png; }\n"
           << "  log_format tally '$connection $uri';\n"
           << "  access_log " << impl_->log.string() << " tally;\n";
    // nginx has built-in locations for these five folders, which the test's user may not be able
    // to write to.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    }
    // A keepalive_timeout of 0 turns keep-alive off, so each answer closes its connection. With
    // tls and http2 both set, the listen line ends in "ssl http2"; with neither, it is plain HTTP.
    config << "  keepalive_requests " << setup.keepAliveRequests << ";\n"
           << "  keepalive_timeout " << (setup.keepAlive ? "60s" : "0") << ";\n"
           << "  http2_max_concurrent_streams " << setup.http2Streams << ";\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << impl_->port << (setup.tls ? " ssl" : "") << (setup.http2 ? " http2" : "")
           << ";\n"
           << "    root " << documents.string() << ";\n";
    if (setup.tls) {
        config << "    ssl_certificate " << setup.certificate.string() << ";\n"
               << "    ssl_certificate_key " << setup.key.string() << ";\n";
    }
    config << "  }\n}\n";
    const auto configFile = scratch / "nginx.conf";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before nginx opens it.
    std::ofstream(configFile) << config.str();

    impl_->process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The -e option covers messages nginx writes before it has read error_log from the
    // configuration.
    impl_->process.start(QStringLiteral("nginx"), {QStringLiteral("-e"), QString::fromStdString(dir + "/error.log"),
                                                   QStringLiteral("-c"), QString::fromStdString(configFile.string())});
    if (!impl_->process.waitForStarted(10'000)) {
        throw std::runtime_error("cannot start nginx (Debian package nginx-light): " +
                                 impl_->process.errorString().toStdString());
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts(impl_->port)) {
        if (impl_->process.state() != QProcess::Running) {
            impl_->process.waitForFinished();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nginx did not listen on 127.0.0.1:" + std::to_string(impl_->port));
        }
        std::this_thread::sleep_for(10ms);
    }
    // What answered may be another test's server on the port nginx failed to bind: nginx has ended then.
    std::this_thread::sleep_for(50ms);
    if (impl_->process.state() != QProcess::Running) {
        impl_->process.waitForFinished();
        return false;
    }
    return true;
}

WebServer::~WebServer()
{
    impl_->process.terminate();
    if (!impl_->process.waitForFinished(5'000)) {
        impl_->process.kill();
        impl_->process.waitForFinished();
    }
}

int WebServer::port() const
{
    return impl_->port;
}

// Reads the whole log anew on each call; a log that cannot be opened gives empty maps. $uri leaves
// out the query string, so requests that differ only there count as the same path.
WebServer::Tally WebServer::tally() const
{
    Tally tally;
    std::ifstream log(impl_->log);
    std::string connection;
    std::string path;
    // Each line is a connection number and a path. The lines "5 /a.png", "5 /b.png" and "6 /a.png"
    // give /a.png 2 and /b.png 1, connection 5 two requests and connection 6 one. Paths must hold
    // no spaces, or the pairs would fall out of step.
    while (log >> connection >> path) {
        ++tally.requestsPerPath[path];
        ++tally.requestsPerConnection[connection];
    }
    return tally;
}

} // namespace tessaly::test
