#pragma once

// Media files made and checked with the ffmpeg command line, an encoder and decoder independent of
// the program under test.

#include <filesystem>
#include <string>

#include <QStringList>

namespace tessaly::test {

// Runs ffmpeg with these arguments (after -nostdin -y -v error); fails the test on an error.
void runFfmpeg(const QStringList& arguments);

// A sine recording of `seconds`: "m4a" (AAC), "wav" (PCM), "mp4" (a test picture with AAC sound),
// "silent.mp4" (pictures only).
void writeRecording(const std::filesystem::path& path, double seconds, const std::string& kind);

// stderr of `ffmpeg -v error -i path -f null -`, which decodes every frame of every stream: empty when
// FFmpeg finds nothing wrong.
std::string ffmpegDecodeErrors(const std::filesystem::path& path);

} // namespace tessaly::test
