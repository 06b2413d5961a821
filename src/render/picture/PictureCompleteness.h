#pragma once

#include <cstdint>
#include <span>

namespace tessaly {

// Qt's GIF and BMP readers show whatever part of a picture a file holds, and give no sign when it ends
// early. These walk just enough of the file's structure to tell a picture that is all there from one
// whose transfer broke off.

// The first image's data, up to its terminating block, is in the file.
bool gifFirstImageComplete(std::span<const std::uint8_t> file);

// Every row of an uncompressed bitmap is in the file; a run-length or otherwise compressed one, whose
// length only its decoding tells, counts as complete.
bool bmpRowsComplete(std::span<const std::uint8_t> file);

} // namespace tessaly
