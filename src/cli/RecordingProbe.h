#pragma once

#include <filesystem>

namespace tessaly::cli {

// Whether the file holds a sound track the composer can use. The playing time alone does not tell:
// a silent screen recording has one too.
bool hasAudioTrack(const std::filesystem::path& path);

} // namespace tessaly::cli
