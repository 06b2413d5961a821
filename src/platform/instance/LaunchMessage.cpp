/*
 * Packs a launch into one length-prefixed message and unpacks it again. A receiver can pass the
 * bytes read so far to launchMessageSize to learn how many to expect, then give the whole message
 * to decodeLaunchMessage, which repeats that header check itself. Nothing is kept between calls.
 */
#include "platform/instance/LaunchMessage.h"

#include <QStringDecoder>
#include <QtEndian>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

constexpr QByteArrayView kMagic("TSL1", 4);

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end count as an error rather than wait for more
    // input, so half a character is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QByteArray encodeLaunchMessage(const LaunchActivatedEventArgs& launch)
{
    const QByteArray payload = launch.Arguments.toUtf8() + '\0' + launch.ActivationToken.toUtf8();
    if (payload.size() > kLaunchMessageMaxPayload) {
        throw InvalidArgumentError(QStringLiteral("launch arguments too long to hand over: %1 bytes, at most %2")
                                       .arg(payload.size())
                                       .arg(kLaunchMessageMaxPayload));
    }
    QByteArray message(kMagic.data(), kMagic.size());
    char length[4];
    qToBigEndian(static_cast<quint32>(payload.size()), length);
    message.append(length, sizeof length);
    message.append(payload);
    return message;
}

qsizetype launchMessageSize(QByteArrayView received)
{
    // Compares only as much of the magic as has arrived: "TS" may still become a message, while
    // "TX" gives -1 at once.
    const qsizetype magicSeen = std::min(received.size(), kMagic.size());
    if (received.first(magicSeen) != kMagic.first(magicSeen)) {
        return -1;
    }
    if (received.size() < kLaunchMessageHeaderSize) {
        return 0;
    }
    const quint32 payloadSize = qFromBigEndian<quint32>(received.data() + kMagic.size());
    if (payloadSize > kLaunchMessageMaxPayload) {
        return -1;
    }
    return kLaunchMessageHeaderSize + static_cast<qsizetype>(payloadSize);
}

std::optional<LaunchActivatedEventArgs> decodeLaunchMessage(QByteArrayView message)
{
    // The first test alone would let an empty message through, because the 0 that stands for an
    // incomplete header equals its length.
    if (launchMessageSize(message) != message.size() || message.size() < kLaunchMessageHeaderSize) {
        return std::nullopt;
    }
    const QByteArrayView payload = message.sliced(kLaunchMessageHeaderSize);
    const qsizetype separator = payload.indexOf('\0');
    if (separator < 0 || payload.sliced(separator + 1).contains('\0')) {
        return std::nullopt;
    }
    auto arguments = strictUtf8(payload.first(separator));
    auto token = strictUtf8(payload.sliced(separator + 1));
    if (!arguments || !token) {
        return std::nullopt;
    }
    return LaunchActivatedEventArgs{*arguments, *token};
}

} // namespace tessaly
