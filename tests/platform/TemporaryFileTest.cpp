// Temporary files of a run: what a later run may take away as a dead run's, and how a finished one is
// published.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include "platform/core/Error.h"
#include "platform/core/UniqueFd.h"
#include "platform/storage/Storage.h"
#include "platform/storage/TemporaryFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

using namespace tessaly;
using test::readBytes;
using test::writeBytes;

namespace {

QStringList namesIn(const std::filesystem::path& folder)
{
    return QDir(QString::fromStdString(folder.string()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A process that still runs holds its file's lock: an open file description of our own stands for it.
UniqueFd holdLock(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << path;
    return fd;
}

} // namespace

TEST(DeadTemporaryFiles, OnlyUnlockedFilesOfOurNamesAndTheirCompanionsGo)
{
    const test::TempDir dir;
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        // A killed run's render, its sound's scratch file and chapters, and its downloads.
        {".tessaly-render-Ab12Cd.mp4", true},
        {".tessaly-render-Ab12Cd.mp4.sound.m4a", true},
        {".tessaly-render-Zz99Yy.vtt", true},
        {".slide1.png.tessaly-part-q1W2e3", true},
        {".tessaly-part-q1W2e3", true},
        // A companion whose file went long ago.
        {".tessaly-render-Gone00.mp4.sound.m4a", true},
        // Results and the user's own files, some of them named much like ours.
        {"rendered.mp4", false},
        {"rendered.chapters.vtt", false},
        {".tessaly-origins.json", false},
        {"slide1.png", false},
        {".slide1.png.part-q1W2e3", false},
        {"slide1.png.tessaly-part-q1W2e3", false},
        {".tessaly-render-Ab12.mp4", false},
        {".tessaly-render-Ab12Cd.mp4~", false},
        {".tessaly-Render-Ab12Cd.mp4", false},
    };
    for (const auto& file : files) {
        writeBytes(dir / file.name, "bytes");
    }
    // A live run's file, in another process, with its companion.
    writeBytes(dir / ".tessaly-render-Live01.mp4", "");
    writeBytes(dir / ".tessaly-render-Live01.mp4.sound.m4a", "sound");
    const UniqueFd live = holdLock(dir / ".tessaly-render-Live01.mp4");
    // Things of our names that are not files of ours: they are left as they are.
    std::filesystem::create_directory(dir / ".tessaly-render-Folder.mp4");
    std::filesystem::create_symlink(dir / "slide1.png", dir / ".tessaly-part-Link00");
    // This process's own file stays: over NFS its lock would not keep this process's sweep out.
    const TemporaryFile mine(dir.path(), "part", "slide2.png");

    const QStringList before = namesIn(dir.path());
    const int removed = removeDeadTemporaryFiles(dir.path());

    QStringList expected = before;
    int expectedRemoved = 0;
    for (const auto& file : files) {
        if (file.removed) {
            expected.removeOne(QString::fromLatin1(file.name));
            ++expectedRemoved;
        }
    }
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_EQ(readBytes(dir / "slide1.png"), "bytes");
}

TEST(TemporaryFile, IsHiddenMarkedAndRemovedUnlessPublished)
{
    const test::TempDir dir;
    std::filesystem::path path;
    {
        const TemporaryFile file(dir.path(), "render", {}, ".mp4");
        path = file.path();
        EXPECT_TRUE(isTemporaryFileName(path.filename().string())) << path;
        EXPECT_EQ(path.extension(), ".mp4");
        EXPECT_TRUE(std::filesystem::exists(path));
        // Another run's sweep sees it as live.
        EXPECT_EQ(::flock(UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)).get(), LOCK_EX | LOCK_NB), -1);
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // A label as long as a file name may be is cut, not inside a character, so that the name fits.
    std::string label;
    while (label.size() < 255) {
        label += "é";
    }
    const TemporaryFile longOne(dir.path(), "part", label);
    const std::string name = longOne.path().filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(QString::fromUtf8(name.c_str()).toUtf8() == QByteArray(name.c_str())) << "cut inside a character";
    EXPECT_TRUE(isTemporaryFileName(name));
}

TEST(TemporaryFile, PublishingMovesTheWholeFileAndOnlyOntoAFreeNameWhenAsked)
{
    const test::TempDir dir;
    writeBytes(dir / "slide.png", "old");
    {
        TemporaryFile file(dir.path(), "part", "slide.png");
        file.write("new", 3);
        file.publish(dir / "slide.png");
        EXPECT_TRUE(file.path().empty());
    }
    EXPECT_EQ(readBytes(dir / "slide.png"), "new");

    TemporaryFile video(dir.path(), "render", {}, ".mp4");
    video.write("video", 5);
    EXPECT_FALSE(video.publishIfFree(dir / "slide.png"));
    EXPECT_EQ(readBytes(dir / "slide.png"), "new");
    EXPECT_TRUE(std::filesystem::exists(video.path()));

    // The window's and the command line's "rendered (2).mp4": a taken name is never replaced.
    writeBytes(dir / "rendered.mp4", "first");
    const LocalFile published = WorkingFolder::fromPath(dir.path()).publish(video, QStringLiteral("rendered.mp4"));
    EXPECT_EQ(published.path(), dir / "rendered (2).mp4");
    EXPECT_EQ(readBytes(dir / "rendered (2).mp4"), "video");
    EXPECT_EQ(readBytes(dir / "rendered.mp4"), "first");
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"rendered (2).mp4", "rendered.mp4", "slide.png"}));
}

TEST(TemporaryFile, AProcessEndingAtOnceRemovesItsFilesWithTheirCompanions)
{
    const test::TempDir dir;
    writeBytes(dir / "slide1.png", "kept");
    TemporaryFile video(dir.path(), "render", {}, ".mp4");
    TemporaryFile part(dir.path(), "part", "slide2.png");
    std::filesystem::path sound = video.path();
    sound += ".sound.m4a";
    writeBytes(sound, "scratch");

    removeTemporaryFiles();
    EXPECT_EQ(namesIn(dir.path()), QStringList{"slide1.png"});
    // Whatever the process still does with them fails instead of publishing a removed file.
    EXPECT_THROW(video.publish(dir / "rendered.mp4"), IOError);
    EXPECT_FALSE(std::filesystem::exists(dir / "rendered.mp4"));
}
