/*
 * Checks that a launch survives encoding into a framed byte message and decoding back, and that
 * damaged or oversized messages are refused. The size function judges a growing prefix, so a
 * reader can learn from the header alone how many bytes to expect, while the decoder wants the
 * whole message and nothing after it. Several malformed cases join a hand-made header to chosen
 * bytes, so that the declared size can break the limit or the payload can break the format.
 */
#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "platform/instance/LaunchMessage.h"

using namespace tessaly;

namespace {

QByteArray header(quint32 payloadSize)
{
    QByteArray bytes("TSL1");
    // The size goes out most significant byte first: 3 becomes 00 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((payloadSize >> shift) & 0xff);
    }
    return bytes;
}

TEST(LaunchMessage, RoundTripsArgumentsAndToken)
{
    for (const LaunchActivatedEventArgs& launch :
         {LaunchActivatedEventArgs{}, LaunchActivatedEventArgs{QStringLiteral("instance=k&launchFile=true"), {}},
          LaunchActivatedEventArgs{QString::fromUtf16(u"\u00e9\U0001F600"), QStringLiteral("token_1")}}) {
        const QByteArray message = encodeLaunchMessage(launch);
        EXPECT_EQ(launchMessageSize(message), message.size());
        EXPECT_EQ(decodeLaunchMessage(message), launch);
    }
}

TEST(LaunchMessage, SizeIsKnownOnlyOnceTheHeaderIsComplete)
{
    const QByteArray message = encodeLaunchMessage({QStringLiteral("instance=k"), {}});
    for (qsizetype prefix = 0; prefix < kLaunchMessageHeaderSize; ++prefix) {
        // Zero means that more bytes are needed, which is no error yet; -1 is the answer for bytes
        // that cannot become a message.
        EXPECT_EQ(launchMessageSize(message.first(prefix)), 0) << prefix;
        EXPECT_EQ(decodeLaunchMessage(message.first(prefix)), std::nullopt) << prefix;
    }
    EXPECT_EQ(launchMessageSize(message.first(kLaunchMessageHeaderSize)), message.size());
    // Wrong magic is refused from its first wrong byte on.
    EXPECT_EQ(launchMessageSize("X"), -1);
    EXPECT_EQ(launchMessageSize("TSX"), -1);
}

TEST(LaunchMessage, RejectsMalformedMessages)
{
    const QByteArray good = encodeLaunchMessage({QStringLiteral("a=1"), QStringLiteral("t")});
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", "GET / HTTP/1.1\r\n\r\n"},
        {"truncated payload", good.chopped(1)},
        {"trailing bytes", good + "x"},
        {"declared size over the cap", header(kLaunchMessageMaxPayload + 1) + QByteArray(kLaunchMessageMaxPayload + 1, '\0')},
        {"size near 4 GiB", header(0xffffffffu)},
        {"no separator", header(3) + "a=1"},
        {"two separators", header(5) + QByteArray("a\0b\0c", 5)},
        {"invalid UTF-8 in arguments", header(3) + QByteArray("\xc3\0t", 3)},
        {"invalid UTF-8 in token", header(3) + QByteArray("a\0\xff", 3)},
        {"encoded surrogate", header(4) + QByteArray("\xed\xa0\x80\0", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeLaunchMessage(c.bytes), std::nullopt) << c.what;
    }
    // The header alone is enough for the refusal, so no payload has to arrive first.
    EXPECT_EQ(launchMessageSize(header(0xffffffffu)), -1);
}

TEST(LaunchMessage, RefusesToEncodeAnOversizedLaunch)
{
    const LaunchActivatedEventArgs huge{QString(kLaunchMessageMaxPayload, u'a'), {}};
    EXPECT_THROW(encodeLaunchMessage(huge), InvalidArgumentError);
    // The separator takes one payload byte even when the token is empty, so cap - 1 ASCII
    // characters fill the payload exactly, and the launch above is one byte over.
    const LaunchActivatedEventArgs largest{QString(kLaunchMessageMaxPayload - 1, u'a'), {}};
    EXPECT_EQ(decodeLaunchMessage(encodeLaunchMessage(largest)), largest);
}

} // namespace
