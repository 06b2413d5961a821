/*
 * Exercises the settings functions against real files in a folder of this process's own. The
 * fixture empties that folder around each case, and the cases then check three things: that stored
 * values reach the file, that an older settings.json is carried over by the first read when
 * today's file does not exist yet, and that a failing write throws. Since the carrying depends on
 * which files exist, the order of writing, reading and removing them matters in these cases.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/core/Error.h"
#include "platform/core/Settings.h"

using namespace tessaly;

namespace {

// Each test process names its own settings folder, so cases run side by side share nothing, and
// leaves nothing behind.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before settingsFilePath() is asked, as the application name is what sets this
        // process's folder apart.
        QCoreApplication::setApplicationName(
            QStringLiteral("tessaly-settings-test-%1").arg(QCoreApplication::applicationPid()));
        folder = QFileInfo(settingsFilePath()).absolutePath();
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    void TearDown() override
    {
        QDir(folder).removeRecursively();
        // Removes the plain file that one case puts in the folder's place, which removeRecursively
        // does not delete; after the other cases it finds nothing and fails harmlessly.
        QFile::remove(folder);
    }

    void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The settings file of earlier versions, in the same folder.
    void writeEarlierFile(const QByteArray& content) { writeFile(folder + QStringLiteral("/settings.json"), content); }

    QString folder;
};

TEST_F(Settings, StoredValuesReachTheFileAndReplaceEarlierOnes)
{
    setSettingValue(QStringLiteral("LAST_BITRATE"), 123456u);
    setSettingValue(QStringLiteral("name"), QStringLiteral("x"));
    // The largest 32-bit unsigned value: passing through a signed 32-bit type would turn it into
    // -1.
    setSettingValue(QStringLiteral("LAST_BITRATE"), 4294967295u);

    EXPECT_EQ(settingValue(QStringLiteral("LAST_BITRATE")).toString(), QStringLiteral("4294967295"));
    EXPECT_EQ(settingValue(QStringLiteral("name")).toString(), QStringLiteral("x"));
    EXPECT_FALSE(settingValue(QStringLiteral("missing")).isValid());
    // Reads the file itself, because the checks above would also pass on values held only in
    // memory.
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("LAST_BITRATE=4294967295")) << written.toStdString();
    EXPECT_FALSE(written.contains("123456")) << written.toStdString();
}

TEST_F(Settings, CarriesTheEarlierFileOverOnce)
{
    // Written before any setting is read, since the first read below is what carries the values
    // over.
    writeEarlierFile(R"({"LAST_BITRATE": {"type": "uint32", "value": 4294967295},
                         "name": {"type": "string", "value": "x"},
                         "flag": {"type": "bool", "value": true},
                         "offset": {"type": "int64", "value": -5},
                         "ratio": {"type": "double", "value": 1.5}})");
    EXPECT_EQ(settingValue(QStringLiteral("LAST_BITRATE")).toString(), QStringLiteral("4294967295"));
    EXPECT_EQ(settingValue(QStringLiteral("name")).toString(), QStringLiteral("x"));
    EXPECT_EQ(settingValue(QStringLiteral("flag")).toString(), QStringLiteral("true"));
    EXPECT_EQ(settingValue(QStringLiteral("offset")).toString(), QStringLiteral("-5"));
    EXPECT_EQ(settingValue(QStringLiteral("ratio")).toString(), QStringLiteral("1.5"));
    // No value has been stored in this case yet, so the reads alone must have created today's
    // file.
    EXPECT_TRUE(QFileInfo::exists(settingsFilePath()));

    // From now on today's file is the one that counts.
    writeEarlierFile(R"({"LAST_BITRATE": {"type": "uint32", "value": 7}})");
    setSettingValue(QStringLiteral("LAST_BITRATE"), 250000u);
    EXPECT_EQ(settingValue(QStringLiteral("LAST_BITRATE")).toString(), QStringLiteral("250000"));
}

TEST_F(Settings, CorruptOrForeignEarlierFilesCarryNothing)
{
    // In turn: broken JSON, an array instead of an object, an empty file, a bare value without its
    // type, and three values that do not fit uint32: a negative, a fraction and a string.
    for (const char* content : {"{not json", "[1,2]", "", "{\"LAST_BITRATE\": 5}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": -1}}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": 1.5}}",
                                "{\"LAST_BITRATE\": {\"type\": \"uint32\", \"value\": \"9\"}}"}) {
        SCOPED_TRACE(content);
        // The round before stored 7 in today's file; left there, it would keep the earlier file
        // from being looked at and the check for no value would fail.
        QFile::remove(settingsFilePath());
        writeEarlierFile(content);
        EXPECT_FALSE(settingValue(QStringLiteral("LAST_BITRATE")).isValid());
        // Nothing stands in the way of the next value.
        setSettingValue(QStringLiteral("LAST_BITRATE"), 7u);
        EXPECT_EQ(settingValue(QStringLiteral("LAST_BITRATE")).toString(), QStringLiteral("7"));
    }
}

TEST_F(Settings, AFolderThatCannotBeWrittenIsAnErrorNamingTheFile)
{
    QDir(folder).removeRecursively();
    // A file in the folder's place stops the write even for root, whom missing permissions would
    // not stop.
    writeFile(folder, "a file where the folder should be");
    try {
        setSettingValue(QStringLiteral("k"), true);
        ADD_FAILURE() << "no error";
    } catch (const IOError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(settingsFilePath())) << error.what();
    }
}

} // namespace
