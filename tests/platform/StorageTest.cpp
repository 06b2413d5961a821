/*
 * Tests WorkingFolder and LocalFile on real files in temporary folders. Names pass checkFileName
 * before a file is created, and the collision mode then decides whether a taken name is opened as
 * it is or a numbered one is made. The asynchronous calls are waited for with test::await, so
 * their results and errors are checked like those of the direct calls. The last cases read the
 * media length of files that are not sound media, are missing or lie about their sizes.
 */
#include <fstream>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "platform/storage/Storage.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

using namespace tessaly;

namespace {

using test::writeBytes;

// Gives the four bytes of a number, lowest first, as RIFF sizes are stored: 0x7ffffff0 becomes f0
// ff ff 7f.
std::string le32(std::uint32_t value)
{
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// The process's highest resident size so far, which Linux reports in kilobytes. It never falls, so
// a difference of two readings shows growth of the peak even when the memory has been given back.
long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(FileNameGuard, RefusesNamesThatLeaveTheFolder)
{
    for (const char* bad : {"", ".", "..", "../x.png", "/tmp/x.png", "a/b", "sub/"}) {
        EXPECT_THROW(WorkingFolder::checkFileName(QString::fromUtf8(bad)), InvalidArgumentError) << bad;
    }
    EXPECT_THROW(WorkingFolder::checkFileName(QString(QChar(0)) + "x"), InvalidArgumentError);
    // 256 ASCII characters are 256 bytes, one more than the limit.
    EXPECT_THROW(WorkingFolder::checkFileName(QString(256, QChar('a'))), InvalidArgumentError);
    // 255 bytes is the limit in UTF-8, not in characters.
    EXPECT_THROW(WorkingFolder::checkFileName(QString(128, QChar(0x00e9))), InvalidArgumentError);
    // Leading dots are fine as long as the whole name is not "." or "..".
    for (const char* good : {"slide1.png", "...png", ".hidden", "a b (2).jpg", "ünïcode.png"}) {
        EXPECT_NO_THROW(WorkingFolder::checkFileName(QString::fromUtf8(good))) << good;
    }
}

TEST(FileNameGuard, ErrorNamesTheRefusedName)
{
    try {
        WorkingFolder::checkFileName(QStringLiteral("../3.png"));
        FAIL();
    } catch (const InvalidArgumentError& e) {
        EXPECT_NE(std::string(e.what()).find("../3.png"), std::string::npos);
    }
}

TEST(WorkingFolder, FromPathRequiresAnExistingFolder)
{
    test::TempDir dir;
    EXPECT_NO_THROW(WorkingFolder::fromPath(dir.path()));
    EXPECT_THROW(WorkingFolder::fromPath(dir / "missing"), IOError);
    writeBytes(dir / "file", "x");
    EXPECT_THROW(WorkingFolder::fromPath(dir / "file"), IOError);
}

TEST(WorkingFolder, OpenIfExistsKeepsContent)
{
    test::TempDir dir;
    auto folder = WorkingFolder::fromPath(dir.path());
    writeBytes(dir / "a.png", "abc");
    auto file = test::await(folder.createFileAsync(QStringLiteral("a.png"), NameCollision::OpenExisting));
    EXPECT_EQ(file.path(), dir / "a.png");
    EXPECT_EQ(file.fileSize().Size, 3u);

    // Nothing has this name yet, so the same mode creates an empty file.
    auto fresh = folder.createFile(QStringLiteral("b.png"), NameCollision::OpenExisting);
    EXPECT_EQ(test::await(fresh.fileSizeAsync()).Size, 0u);
}

TEST(WorkingFolder, GenerateUniqueNameNeverTouchesTheTakenFile)
{
    test::TempDir dir;
    auto folder = WorkingFolder::fromPath(dir.path());
    auto first = folder.createFile(QStringLiteral("rendered.mp4"), NameCollision::MakeUnique);
    // Gives the first file three bytes, so that the size check at the end would notice if a later
    // call emptied or replaced it.
    writeBytes(first.path(), "old");
    auto second = folder.createFile(QStringLiteral("rendered.mp4"), NameCollision::MakeUnique);
    // The second call has already put "rendered (2).mp4" on disk, so the search for a free name
    // must go on to 3.
    auto third = folder.createFile(QStringLiteral("rendered.mp4"), NameCollision::MakeUnique);
    EXPECT_EQ(first.Name(), QStringLiteral("rendered.mp4"));
    EXPECT_EQ(second.Name(), QStringLiteral("rendered (2).mp4"));
    EXPECT_EQ(third.Name(), QStringLiteral("rendered (3).mp4"));
    EXPECT_EQ(first.fileSize().Size, 3u);
}

TEST(WorkingFolder, CreateFailsOnInvalidNameWithoutTouchingDisk)
{
    test::TempDir dir;
    auto folder = WorkingFolder::fromPath(dir.path());
    EXPECT_THROW(test::await(folder.createFileAsync(QStringLiteral("../escape.png"), NameCollision::OpenExisting)),
                 InvalidArgumentError);
    // The place where the name would have led: one level above the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.png"));
}

TEST(LocalFile, MusicPropertiesOfNonMediaAreZero)
{
    test::TempDir dir;
    writeBytes(dir / "notes.txt", "just text, no media here");
    EXPECT_EQ(LocalFile(dir / "notes.txt").mediaLength().Duration, TimeSpan{0});
    // A missing file gives zero as well, not an error.
    EXPECT_EQ(LocalFile(dir / "missing.m4a").mediaLength().Duration, TimeSpan{0});
}

TEST(LocalFile, MusicPropertiesOfADamagedFileTakeNoMoreMemoryThanItHolds)
{
    // A 63-byte WAV whose software tag claims 1.8 GB: ffprobe zeroes all of it before finding the end.
    test::TempDir dir;
    // The explicit length keeps the zero bytes; without it the string would end after its first
    // byte.
    const std::string format("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
    writeBytes(dir / "damaged.wav", "RIFF" + le32(0x7ffffff0) + "WAVEfmt " + le32(16) + format + "LIST" +
                                        le32(0x7ffffff0) + "INFOISFT" + le32(0x70000000) + "tessaly");
    // Taken after the file is built, so that only the reading counts.
    const long before = peakResidentKb();
    EXPECT_EQ(LocalFile(dir / "damaged.wav").mediaLength().Duration, TimeSpan{0});
    // In kilobytes, so growth must stay below 512 MiB, while the tag's claimed 0x70000000 bytes
    // would be 1792 MiB.
    EXPECT_LT(peakResidentKb() - before, 512 * 1024);
}
