#pragma once

#include <QString>

namespace tessaly {

// The variable through which a desktop hands a program its permission to take the focus (on Wayland;
// on X11 the startup id in DESKTOP_STARTUP_ID plays that part). Qt spends it on the next activation of
// a window and then clears it.
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

// The token this process was started with, or empty.
inline QString activationTokenFromEnvironment()
{
    const QString token = qEnvironmentVariable(kActivationTokenVariable);
    return token.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : token;
}

} // namespace tessaly
