/*
 * Checks that settings written to a JSON file come back with both value and type, that unusable
 * content reads as absent, and that a failed write is reported. Each test has its own temporary
 * folder, and the path from settingsIn is what links one LocalSettings instance to the next.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "platform/core/LocalSettings.h"
#include "support/TempDir.h"

using namespace tessaly;

namespace {
// Only builds the path: cfg does not exist yet, so a first insert has to create the folder as well
// as the file.
QString settingsIn(const test::TempDir& dir)
{
    return QString::fromStdString((dir / "cfg" / "settings.json").string());
}
} // namespace

TEST(LocalSettings, TypedRoundTripAcrossInstances)
{
    test::TempDir dir;
    // Each temporary instance is gone at its semicolon, so the next insert has to keep what is
    // already in the file. The third replaces the first; 4294967295 is the largest uint32 and
    // would turn into -1 in a signed 32-bit number.
    LocalSettings(settingsIn(dir)).insert(QStringLiteral("LAST_BITRATE"), std::uint32_t{123456});
    LocalSettings(settingsIn(dir)).insert(QStringLiteral("name"), QStringLiteral("x"));
    LocalSettings(settingsIn(dir)).insert(QStringLiteral("LAST_BITRATE"), std::uint32_t{4294967295u});

    LocalSettings settings(settingsIn(dir));
    EXPECT_EQ(settings.lookup(QStringLiteral("LAST_BITRATE")), SettingValue{std::uint32_t{4294967295u}});
    EXPECT_EQ(settings.lookup(QStringLiteral("name")), SettingValue{QStringLiteral("x")});
    EXPECT_EQ(settings.lookup(QStringLiteral("missing")), std::nullopt);
}

TEST(LocalSettings, TypeIsKeptSoOtherTypesAreDistinguishable)
{
    test::TempDir dir;
    LocalSettings settings(settingsIn(dir));
    settings.insert(QStringLiteral("k"), std::int64_t{5});
    EXPECT_EQ(settings.lookup(QStringLiteral("k")), SettingValue{std::int64_t{5}});
    // The same key takes a value of another type, so the stored type has to be replaced together
    // with the value.
    settings.insert(QStringLiteral("k"), QStringLiteral("5"));
    EXPECT_EQ(settings.lookup(QStringLiteral("k")), SettingValue{QStringLiteral("5")});
}

TEST(LocalSettings, CorruptOrForeignFilesReadAsEmpty)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "cfg");
    // The first three are not JSON objects, the fourth lacks the type and value wrapper, and the
    // last three declare uint32 but hold a negative number, a fraction and a string.
    for (const char* content : {"{not json", "[1,2]", "", "{\"LAST_BITRATE\": 5}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": -1}}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": 1.5}}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": \"9\"}}"}) {
        // Opening truncates the file the previous round's insert left, and the temporary stream
        // closes at the semicolon, so the content is on disk before it is looked up.
        std::ofstream(dir / "cfg" / "settings.json") << content;
        LocalSettings settings(settingsIn(dir));
        EXPECT_EQ(settings.lookup(QStringLiteral("LAST_BITRATE")), std::nullopt) << content;
        // A corrupt file is replaced by a good one on the next write.
        settings.insert(QStringLiteral("LAST_BITRATE"), std::uint32_t{7});
        EXPECT_EQ(settings.lookup(QStringLiteral("LAST_BITRATE")), SettingValue{std::uint32_t{7}});
    }
}

TEST(LocalSettings, UnwritableFolderIsAnError)
{
    test::TempDir dir;
    // A regular file named cfg blocks the creation of a folder of that name, even for a root user,
    // whom permission bits would not stop.
    std::ofstream(dir / "cfg") << "a file where the folder should be";
    LocalSettings settings(settingsIn(dir));
    EXPECT_THROW(settings.insert(QStringLiteral("k"), true), IOError);
}
