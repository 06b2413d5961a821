#pragma once

namespace tessaly {

// FFmpeg writes its own notes ("moov atom not found") to standard error, where a window's user never
// looks and a terminal fills up with them; its failures reach the user in our words anyway. So it is
// kept quiet, unless TESSALY_FFMPEG_LOG names the level to log at: quiet, panic, fatal, error,
// warning, info, verbose, debug or trace. Returns FFmpeg's level as set.
int quietLibAvLog();

} // namespace tessaly
