#pragma once

#include <QString>

namespace tessaly {

// What one launch of the program carries. Every activation of this program is a launch: it has no
// file or protocol activations.
struct LaunchActivatedEventArgs {
    // The launch arguments ("instance=...&launchFile=true" for a notification click); empty for a
    // plain start.
    QString Arguments;
    // The desktop's permission to take the focus (XDG activation token or startup id), empty when the
    // launcher gave none. A redirected launch brings the token of the process that was started.
    QString ActivationToken;

    bool operator==(const LaunchActivatedEventArgs&) const = default;
};

} // namespace tessaly
