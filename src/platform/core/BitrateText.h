#pragma once

#include <cstdint>
#include <optional>

#include <QStringView>

namespace tessaly {

// The bitrate box's rule: optional white space around, optional leading '+', decimal digits only,
// at most 4294967295. nullopt for anything else.
std::optional<std::uint32_t> parseBitrate(QStringView text);

} // namespace tessaly
