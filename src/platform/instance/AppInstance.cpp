#include "platform/instance/AppInstance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/core/SystemError.h"
#include "platform/instance/ActivationServer.h"
#include "platform/instance/InstancePaths.h"
#include "platform/instance/LaunchMessage.h"

namespace tessaly {

using namespace std::chrono_literals;
using unix_socket::Clock;
using unix_socket::ConnectResult;

namespace {

// How long a starting process waits for the holder of a key: to start listening, to take the
// connection, to answer the launch. A healthy owner answers within milliseconds.
constexpr auto kOwnerDeadline = 5s;

// The key this process holds, for the rest of its life.
struct Registration {
    QString key;
    std::filesystem::path socketPath;
    UniqueFd lock;
    UniqueFd listener;

    ~Registration()
    {
        // Still under our lock, so the name is ours to remove; a later holder binds a fresh socket.
        ::unlink(socketPath.c_str());
    }
};

std::unique_ptr<Registration>& registration()
{
    static std::unique_ptr<Registration> current;
    return current;
}

LaunchActivatedEventArgs& activatedEventArgs()
{
    static LaunchActivatedEventArgs launch;
    return launch;
}

// The lock on the key's lock file, or nothing when another process holds it.
std::optional<UniqueFd> tryLock(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        throwSystemError(QStringLiteral("opening the instance lock"), path, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        return fd;
    }
    if (errno == EWOULDBLOCK) {
        return std::nullopt;
    }
    throwSystemError(QStringLiteral("locking the instance lock"), path, errno);
}

std::string describeKey(const QString& key)
{
    return "the running instance for key \"" + key.toStdString() + "\"";
}

} // namespace

LaunchActivatedEventArgs AppInstance::GetActivatedEventArgs()
{
    return activatedEventArgs();
}

void AppInstance::SetActivatedEventArgs(LaunchActivatedEventArgs launch)
{
    activatedEventArgs() = std::move(launch);
}

AppInstance::AppInstance(QString key, std::shared_ptr<UniqueFd> connection)
    : key_(std::move(key)), connection_(std::move(connection))
{
}

AppInstance AppInstance::FindOrRegisterInstanceForKey(const QString& key)
{
    auto& held = registration();
    if (held && held->key == key) {
        return AppInstance(key, nullptr);
    }
    const auto socketPath = instanceSocketPath(key);
    const auto lockPath = instanceLockPath(key);
    const auto deadline = Clock::now() + kOwnerDeadline;
    for (;;) {
        if (auto lock = tryLock(lockPath)) {
            if (held) {
                throw InvalidOperationError("this process already holds the instance key \"" + held->key +
                                            "\" and cannot take \"" + key + "\" too");
            }
            // Whatever socket is left at the name belonged to a holder that has died: ours replaces it.
            ::unlink(socketPath.c_str());
            auto taken = std::make_unique<Registration>();
            taken->key = key;
            taken->socketPath = socketPath;
            taken->lock = std::move(*lock);
            taken->listener = unix_socket::listenOn(socketPath.string());
            held = std::move(taken);
            return AppInstance(key, nullptr);
        }
        auto [result, connection] = unix_socket::connectTo(socketPath.string());
        if (result == ConnectResult::Connected) {
            if (unix_socket::peerUid(connection.get()) != ::geteuid()) {
                throw IOError(describeKey(key) + " belongs to another user");
            }
            return AppInstance(key, std::make_shared<UniqueFd>(std::move(connection)));
        }
        // The holder is between taking the lock and listening, or between closing and exiting, or its
        // queue is full: ask again shortly, both for the lock and for the socket.
        if (Clock::now() >= deadline) {
            throw OperationCanceledError(describeKey(key) + " does not take connections");
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::unique_ptr<ActivationServer>
AppInstance::ListenForRedirectedActivations(std::function<void(LaunchActivatedEventArgs)> handler)
{
    auto& held = registration();
    if (!held || !held->listener.valid()) {
        return nullptr;
    }
    return std::make_unique<ActivationServer>(std::move(held->listener), std::move(handler));
}

void AppInstance::RedirectActivationTo()
{
    if (!connection_) {
        throw InvalidOperationError(std::string("a launch cannot be redirected to this process's own instance"));
    }
    const std::string peer = describeKey(key_);
    const auto deadline = Clock::now() + kOwnerDeadline;
    unix_socket::sendAll(connection_->get(), encodeLaunchMessage(GetActivatedEventArgs()), deadline, peer);
    const auto answer = unix_socket::receiveByte(connection_->get(), deadline, peer);
    if (answer != kLaunchAccepted) {
        throw IOError(peer + " did not take the launch");
    }
    // Only now does the owner carry the launch out; had the deadline passed above, the connection
    // would close unconfirmed and the owner drop the launch.
    unix_socket::sendAll(connection_->get(), QByteArrayView(&kLaunchConfirmed, 1), deadline, peer);
}

} // namespace tessaly
