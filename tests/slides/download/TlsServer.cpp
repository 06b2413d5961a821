/*
 * Makes short-lived certificates by running the openssl program and runs nghttpd as a child
 * process for tests. TestCertificates writes its files into the caller's folder, and their paths
 * can then be handed to a server, which reads the key and certificate from disk. Http2Server takes
 * a port from freePort, starts nghttpd on it and polls accepts until a connection succeeds, so a
 * constructed server can be used at once. Failures surface as std::runtime_error.
 */
#include "TlsServer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace tessaly::test {

namespace {

using namespace std::chrono_literals;

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Blocks until openssl has ended. The channels are merged because openssl reports its errors on
// stderr, and readAll then puts them into the exception's text.
void openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished returns false both when the program could not be started and when 60 seconds
    // have passed, so the exit status and code are looked at only after a real end.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAll().toStdString());
    }
}

// A key and a certificate request for the loopback names; EC keys are made in a blink.
void makeKeyAndRequest(const std::filesystem::path& key, const std::filesystem::path& request, const QString& subject)
{
    // With -nodes the key is stored without a passphrase, so a server can load it with nobody
    // there to type one.
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", q(key),
             "-out", q(request), "-subj", subject});
}

} // namespace

// Binding to port 0, which the zeroed address holds, makes the kernel choose an unused port, and
// getsockname reads that choice back. The socket is closed before returning, so the number is not
// reserved: another process may take it before the caller's server binds.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Connects and hangs up without sending a request. A true result says that something listens
// there, not which process it is.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

// The order matters: the authority's key and certificate and the server's request must exist
// before the signing step reads them. The self-signed pair depends on none of them.
TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : authority(folder / "authority.pem"), serverKey(folder / "server.key"), serverCertificate(folder / "server.pem"),
      selfSignedKey(folder / "self.key"), selfSignedCertificate(folder / "self.pem")
{
    const auto authorityKey = folder / "authority.key";
    const auto request = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    // Serves twice, as a line of the extension file and as the value of -addext, so both server
    // certificates carry the same names.
    const QString names = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-keyout", q(authorityKey), "-out", q(authority), "-subj", "/CN=Tessaly test authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    makeKeyAndRequest(serverKey, request, QStringLiteral("/CN=127.0.0.1"));
    {
        // The block ends the QFile's life, which flushes and closes the file before openssl reads
        // it below.
        QFile file(q(extensions));
        if (!file.open(QIODevice::WriteOnly) || file.write(names.toUtf8() + "\nbasicConstraints=CA:FALSE\n") < 0) {
            throw std::runtime_error("cannot write " + extensions.string());
        }
    }
    // Signing a request this way takes the extensions from -extfile; without it the certificate
    // would lack the names a client compares with the host. -CAcreateserial creates the serial
    // number file that a new authority does not have yet.
    openssl({"x509", "-req", "-in", q(request), "-CA", q(authority), "-CAkey", q(authorityKey), "-CAcreateserial",
             "-days", "2", "-extfile", q(extensions), "-out", q(serverCertificate)});
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-keyout", q(selfSignedKey), "-out", q(selfSignedCertificate), "-subj", "/CN=127.0.0.1", "-addext",
             names});
}

class Http2Server::Impl {
public:
    QProcess process;
    int port = 0;
};

// If this throws, the destructor does not run, but impl_ is still destroyed and QProcess kills a
// child that is still running.
Http2Server::Http2Server(const std::filesystem::path& documents, const std::filesystem::path& key,
                         const std::filesystem::path& certificate)
    : impl_(std::make_unique<Impl>())
{
    impl_->port = freePort();
    impl_->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Nothing here reads the server's output, and a pipe left undrained could fill up and block
    // it. Its errors go to the test's own stderr.
    impl_->process.setStandardOutputFile(QProcess::nullDevice());
    impl_->process.start(QStringLiteral("nghttpd"),
                         {QStringLiteral("--address=127.0.0.1"), QStringLiteral("--htdocs=") + q(documents),
                          QString::number(impl_->port), q(key), q(certificate)});
    // This only tells that the program was launched; the loop below waits for the listening
    // socket.
    if (!impl_->process.waitForStarted(10'000)) {
        throw std::runtime_error("cannot start nghttpd (Debian package nghttp2-server): " +
                                 impl_->process.errorString().toStdString());
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts(impl_->port)) {
        if (impl_->process.state() != QProcess::Running || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nghttpd did not listen on 127.0.0.1:" + std::to_string(impl_->port));
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Asks for an orderly end first and kills after 5 seconds. The last wait reaps the child, so none
// outlives the object.
Http2Server::~Http2Server()
{
    impl_->process.terminate();
    if (!impl_->process.waitForFinished(5'000)) {
        impl_->process.kill();
        impl_->process.waitForFinished();
    }
}

int Http2Server::port() const
{
    return impl_->port;
}

} // namespace tessaly::test
