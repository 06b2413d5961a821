#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "platform/instance/LaunchActivatedEventArgs.h"
#include "platform/instance/UnixSocket.h"

namespace tessaly {

class ActivationServer;

// A running process of this program, found in the per-user registry of instance keys. A key is held by
// the process that has locked its lock file, and that process listens on the key's socket for
// launches that other processes hand over. The kernel drops the lock when the holder dies, however it
// dies, so a dead owner's key is free for the next process to take.
class AppInstance {
public:
    // This process's launch, as the command line gave it (SetActivatedEventArgs); empty until set.
    static LaunchActivatedEventArgs GetActivatedEventArgs();
    static void SetActivatedEventArgs(LaunchActivatedEventArgs launch);

    // The instance that holds `key`; when no running process holds it, this process takes the key and
    // the result is this process. A process holds at most one key. Fails with an IOError when the
    // registry cannot be used, and with an OperationCanceledError when the key's holder does not take
    // connections within a few seconds (it is hung, or stuck between starting and stopping).
    static AppInstance FindOrRegisterInstanceForKey(const QString& key);

    // Hands the launches that other processes redirect to this process's key to `handler`, on the
    // calling thread, once its event loop runs. Nothing when this process holds no key. The handler
    // must not throw: it runs from the event loop.
    static std::unique_ptr<ActivationServer>
    ListenForRedirectedActivations(std::function<void(LaunchActivatedEventArgs)> handler);

    const QString& Key() const noexcept { return key_; }
    bool IsCurrentInstance() const noexcept { return !connection_; }

    // Hands this process's launch to the instance and returns once the instance has taken it (within
    // a few seconds); a launch that fails here is never carried out by the instance later. Fails with an InvalidOperationError on this process's own instance, an
    // OperationCanceledError when the instance does not answer in time, and an IOError when it
    // refuses the launch or goes away.
    void RedirectActivationTo();

private:
    AppInstance(QString key, std::shared_ptr<UniqueFd> connection);

    QString key_;
    // The connection to the owning process; none for this process's own instance.
    std::shared_ptr<UniqueFd> connection_;
};

} // namespace tessaly
