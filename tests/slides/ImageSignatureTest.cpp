/*
 * Checks that an image's format is told from its first 32 bytes, on files that ffmpeg, avifenc,
 * cjxl and sh write during the run. The test makes a PNG, lets the tool named by the parameter
 * convert or replace it, and reads back the head of the result. That head goes to both
 * imageFormatOf and whyNotAnImage, which must agree on whether it is an image. A tool that fails
 * to run fails the test.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "slides/ImageSignature.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A file made by a real tool, and the format its first bytes must be told as (empty: not an image).
struct MadeFile {
    const char* name;
    QStringList make; // $in is a PNG to start from, $out the file
    const char* format;
};

class ImageSignatureTest : public ::testing::TestWithParam<MadeFile> {};

TEST_P(ImageSignatureTest, TellsTheFormatFromTheFirstBytes)
{
    const test::TempDir folder;
    const QString in = QString::fromStdString((folder / "in.png").string());
    const QString out = QString::fromStdString((folder / "out").string());
    ASSERT_EQ(
        test::runProcess("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", in})
            .exitCode,
        0);
    QStringList arguments = GetParam().make.mid(1);
    // Replacement works inside strings, so the $out within the sh script of the Text case is
    // filled in as well.
    arguments.replaceInStrings("$in", in).replaceInStrings("$out", out);
    const test::ProcessResult made = test::runProcess(GetParam().make.front(), arguments);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(32);
    EXPECT_EQ(imageFormatOf(head), QString::fromLatin1(GetParam().format));
    // An empty expected format begins with its terminating NUL, so the right side is false and a
    // reason for refusal must be given.
    EXPECT_EQ(whyNotAnImage(head, "application/octet-stream").isEmpty(), *GetParam().format != '\0');
}

QStringList byFfmpeg(const char* format, QStringList options = {})
{
    // The output path has no extension to guess a format from, so -f names it. The options stand
    // after -i and therefore apply to the output.
    return QStringList{"ffmpeg", "-v", "error", "-i", "$in"} + options + QStringList{"-f", format, "$out"};
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageSignatureTest,
    ::testing::Values(MadeFile{"Png", byFfmpeg("image2", {"-c:v", "png"}), "PNG"},
                      MadeFile{"Jpeg", byFfmpeg("image2", {"-c:v", "mjpeg"}), "JPEG"},
                      MadeFile{"Gif", byFfmpeg("gif"), "GIF"},
                      MadeFile{"Bmp", byFfmpeg("image2", {"-c:v", "bmp"}), "BMP"},
                      MadeFile{"Webp", byFfmpeg("webp"), "WebP"},
                      MadeFile{"Avif", {"avifenc", "$in", "-o", "$out"}, "AVIF"},
                      MadeFile{"JxlCodestream", {"cjxl", "--quiet", "$in", "$out"}, "JPEG XL"},
                      MadeFile{"JxlContainer", {"cjxl", "--quiet", "--container=1", "$in", "$out"}, "JPEG XL"},
                      // An ISO media file that is no AVIF: a video.
                      MadeFile{"Mp4", byFfmpeg("mp4", {"-c:v", "mpeg4"}), ""},
                      MadeFile{"Tiff", byFfmpeg("image2", {"-c:v", "tiff"}), ""},
                      MadeFile{"Text", {"sh", "-c", "echo 'just text' > $out"}, ""}),
    [](const auto& made) { return std::string(made.param.name); });

} // namespace
} // namespace tessaly
