#pragma once

#include <cstdint>
#include <optional>

#include <QStringView>

namespace tessaly::cli {

// --bitrate as ffmpeg's users type it: digits ("90000"), or a decimal number with the SI suffix k
// (or K) or M or G, as in "800k" (800000), "1.5M" (1500000). The result must be a whole number of bits
// per second from 1 to 4294967295; nullopt for anything else ("2m", ffmpeg's milli, included). The
// window's bitrate box keeps its own stricter rule (BitrateText).
std::optional<std::uint32_t> parseBitrateArgument(QStringView text);

} // namespace tessaly::cli
