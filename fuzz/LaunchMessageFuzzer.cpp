// The message a second process sends to the running instance: whatever arrives on the socket, the
// owner frames and decodes it without crashing, and what it accepts means what it says.
#include "FuzzSupport.h"
#include "platform/instance/LaunchMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView received(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype framed = tessaly::launchMessageSize(received);
    if (framed < -1 || (framed > 0 && framed < tessaly::kLaunchMessageHeaderSize)
        || framed > tessaly::kLaunchMessageHeaderSize + tessaly::kLaunchMessageMaxPayload) {
        tessaly::fuzz::fail("implausible message size");
    }
    const auto launch = tessaly::decodeLaunchMessage(received);
    if (!launch) {
        return 0;
    }
    if (framed != received.size()) {
        tessaly::fuzz::fail("decoded a message whose framing says it has another size");
    }
    // A decoded launch sent again must arrive unchanged.
    const auto again = tessaly::decodeLaunchMessage(tessaly::encodeLaunchMessage(*launch));
    if (!again || *again != *launch) {
        tessaly::fuzz::fail("a decoded launch does not survive encoding", launch->Arguments);
    }
    return 0;
}
