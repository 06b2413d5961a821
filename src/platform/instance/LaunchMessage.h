#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

#include "platform/instance/LaunchActivatedEventArgs.h"

namespace tessaly {

// The message a starting process sends to the owner of an instance key to hand its launch over:
//   "TSL1", payload length (4 bytes, big-endian), payload = UTF-8 arguments, NUL, UTF-8 token.
// The owner answers with the single byte kLaunchAccepted once it has read the launch, and carries it
// out only when the sender then confirms with the byte kLaunchConfirmed. A sender that gave up
// waiting (the owner was stopped, or too busy) closes without confirming, so a launch it has already
// reported as failed never runs later.
inline constexpr qsizetype kLaunchMessageHeaderSize = 8;
inline constexpr qsizetype kLaunchMessageMaxPayload = 64 * 1024;
inline constexpr char kLaunchAccepted = '\x06';
inline constexpr char kLaunchConfirmed = '\x06';

// Fails with an InvalidArgumentError when the payload would exceed kLaunchMessageMaxPayload.
QByteArray encodeLaunchMessage(const LaunchActivatedEventArgs& launch);

// How many bytes the message that starts with `received` has in all: 0 while the header is still
// incomplete, -1 when the header can never start a well-formed message.
qsizetype launchMessageSize(QByteArrayView received);

// The launch in `message`, which must be exactly one whole well-formed message; nothing otherwise.
std::optional<LaunchActivatedEventArgs> decodeLaunchMessage(QByteArrayView message);

} // namespace tessaly
