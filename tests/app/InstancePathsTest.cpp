/*
 * Checks how an instance key becomes socket and lock paths, and which folders are accepted to hold
 * them. Each test points XDG_RUNTIME_DIR at its own temporary folder, and the "tessaly" folder
 * below it is created, refused or replaced by one in /tmp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/instance/InstancePaths.h"
#include "support/TempDir.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

class InstancePaths : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string())); }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }

    test::TempDir runtime;
};

TEST_F(InstancePaths, GiveEveryKeyAShortNameOfItsOwnInAPrivateFolder)
{
    const QString keys[] = {QStringLiteral("0b9f3c3e-1d2a-4c1b-9a7e-3f5d2c1b0a99"), QString(),
                            QString(10000, u'k'), QStringLiteral("../../etc/passwd"),
                            // Unpaired surrogates that one UTF-8 conversion would make alike.
                            QString(QChar(0xD800)), QString(QChar(0xDBFF))};
    std::set<fs::path> seen;
    for (const QString& key : keys) {
        const fs::path socket = instanceSocketPath(key);
        EXPECT_EQ(socket.parent_path(), runtime.path() / "tessaly");
        // A Unix socket address on Linux has 108 bytes for the path, so a shorter one leaves room
        // for the closing null, even for the key of 10000 letters.
        EXPECT_LT(socket.string().size(), 108u);
        EXPECT_EQ(instanceLockPath(key).parent_path(), socket.parent_path());
        EXPECT_TRUE(seen.insert(socket).second) << socket;
    }
    // The same key must always give the same path, or two processes sharing a key would not meet.
    EXPECT_EQ(instanceSocketPath(keys[0]), instanceSocketPath(QString(keys[0])));
    EXPECT_EQ(fs::status(runtime.path() / "tessaly").permissions(), fs::perms::owner_all);
}

TEST_F(InstancePaths, RefuseAFolderOthersCouldEnter)
{
    const fs::path folder = runtime.path() / "tessaly";
    // Mode 0755 lets group and others enter; the call must throw, not accept the existing folder.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_THROW(instanceSocketPath(QStringLiteral("k")), IOError);

    fs::remove(folder);
    test::TempDir elsewhere;
    // A check that followed the link would judge the target folder and not the link itself.
    fs::create_directory_symlink(elsewhere.path(), folder);
    EXPECT_THROW(instanceSocketPath(QStringLiteral("k")), IOError);
}

TEST_F(InstancePaths, FallBackToAFolderOfTheUserInTmp)
{
    qputenv("XDG_RUNTIME_DIR", "relative/is/not/allowed");
    const fs::path socket = instanceSocketPath(QStringLiteral("k"));
    // The user id in the name keeps users apart in the shared /tmp.
    EXPECT_EQ(socket.parent_path(), fs::path("/tmp") / ("tessaly-" + std::to_string(::geteuid())));
}

} // namespace
