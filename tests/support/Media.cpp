/*
 * Builds small test recordings from ffmpeg's synthetic lavfi sources and decodes files back to
 * look for errors, passing each command through runProcess.
 */
#include "support/Media.h"

#include <gtest/gtest.h>

#include "support/Process.h"

namespace tessaly::test {

namespace {

QString qPath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

void runFfmpeg(const QStringList& arguments)
{
    const ProcessResult result =
        runProcess(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + arguments);
    // ASSERT_EQ returns from this function only, so after a failed encode the caller still runs
    // on, with the failure recorded.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

void writeRecording(const std::filesystem::path& path, double seconds, const std::string& kind)
{
    const QString length = QString::number(seconds);
    const QString sine = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(length);
    const QString picture = QStringLiteral("testsrc=size=64x48:rate=10:duration=%1").arg(length);
    if (kind == "m4a") {
        runFfmpeg({"-f", "lavfi", "-i", sine, "-c:a", "aac", "-b:a", "64k", qPath(path)});
    } else if (kind == "wav") {
        // The sine source is mono, so -ac 2 makes it stereo: 44100 pairs of 16-bit samples come to
        // 176400 bytes of sound a second.
        runFfmpeg({"-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "pcm_s16le", qPath(path)});
    } else if (kind == "mp4") {
        runFfmpeg(
            {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine, "-c:v", "mpeg4", "-c:a", "aac", qPath(path)});
    } else if (kind == "silent.mp4") {
        runFfmpeg({"-f", "lavfi", "-i", picture, "-c:v", "mpeg4", qPath(path)});
    } else {
        FAIL() << "unknown recording kind " << kind;
    }
}

std::string ffmpegDecodeErrors(const std::filesystem::path& path)
{
    const ProcessResult result =
        runProcess(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", qPath(path), "-f", "null", "-"});
    // The exit code goes in front so that a failed run with nothing on stderr still gives a
    // non-empty string, such as "exit 1: ".
    return result.exitCode == 0 ? result.err.toStdString()
                                : "exit " + std::to_string(result.exitCode) + ": " + result.err.toStdString();
}

} // namespace tessaly::test
