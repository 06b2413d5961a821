/*
 * Checks the notification that completionNotification builds for a finished or failed job, and the
 * urlEncode function used for text in launch arguments. The expected launch arguments and tag are
 * built around the process's instance key. That key and AppState::LastFile are process-wide state,
 * which some tests change before they build a notification.
 */
#include <gtest/gtest.h>

#include "page/AppState.h"
#include "page/CompletionToast.h"

namespace tessaly {
namespace {

TEST(CompletionToast, SuccessAndErrorCarryTheirTextsLaunchArgumentsAndTag)
{
    // Read at run time because the key differs between processes and another test may have
    // replaced it.
    const QString key = AppState::UniqueInstanceId();
    struct Case {
        FinishStatusToastType type;
        QString message;
        QString launch;
    } cases[] = {
        {FinishStatusToastType::Success, QStringLiteral("A video has been composed successfully\r\nClick to open"),
         QStringLiteral("instance=") + key + QStringLiteral("&launchFile=true")},
        {FinishStatusToastType::Error, QStringLiteral("Failed to compose a video"), QStringLiteral("instance=") + key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const Notification toast = completionNotification(c.type);
        EXPECT_EQ(toast.summary, QStringLiteral("Video Composing"));
        EXPECT_EQ(toast.body, c.message);
        EXPECT_EQ(toast.launchArguments, c.launch);
        EXPECT_EQ(toast.tag, QStringLiteral("status,") + key);
        // 7 characters of "status," and 36 of the key, the length of a UUID with its hyphens.
        EXPECT_EQ(toast.tag.size(), 43);
    }
    // 38 characters in the first line, 2 for the carriage return and line feed, 13 in the second.
    EXPECT_EQ(SUCCESS_TOAST_MESSAGE.size(), 53);
}

TEST(CompletionToast, OnlySuccessOffersTheOpenButtonTheVideoPathFallbackAndWaitsForItsClick)
{
    AppState::LastFile = LocalFile("/videos/term 1/rendered.mp4");
    const Notification success = completionNotification(FinishStatusToastType::Success);
    EXPECT_EQ(success.actionLabel, QStringLiteral("Open video"));
    EXPECT_EQ(success.fallbackLine, QStringLiteral("/videos/term 1/rendered.mp4"));
    EXPECT_TRUE(success.keepsProcessAlive);

    // LastFile is still set here, so the empty fallback line comes from the error type and not
    // from a missing path.
    const Notification error = completionNotification(FinishStatusToastType::Error);
    EXPECT_TRUE(error.actionLabel.isEmpty());
    EXPECT_TRUE(error.fallbackLine.isEmpty());
    EXPECT_FALSE(error.keepsProcessAlive);
    // Clears the shared path, both for the check below and so that later tests do not inherit it.
    AppState::LastFile.reset();

    EXPECT_TRUE(completionNotification(FinishStatusToastType::Success).fallbackLine.isEmpty());
}

TEST(CompletionToast, AProcessThatTookAGoneOwnersKeyNamesThatKey)
{
    // A click on this process's notification must come back to it, on the key it now holds.
    const QString key = QStringLiteral("6f1d2c3b-0000-4000-8000-00000000abcd");
    // Replaces the key for the rest of the process; nothing here restores it.
    AppState::adoptInstanceId(key);
    const Notification toast = completionNotification(FinishStatusToastType::Success);
    EXPECT_EQ(toast.launchArguments, QStringLiteral("instance=") + key + QStringLiteral("&launchFile=true"));
    EXPECT_EQ(toast.tag, QStringLiteral("status,") + key);
}

// Text is encoded by its UTF-8 bytes in lower-case hex, so U+00E9 becomes %c3%a9. A space becomes
// a plus, and a real plus becomes %2b to stay distinct. A key in UUID form passes unchanged, which
// lets the tests above join it in unencoded.
TEST(CompletionToast, UrlEncodingTable)
{
    const std::pair<QString, QString> cases[] = {
        {QString(), QString()},
        {QStringLiteral("abcXYZ0189"), QStringLiteral("abcXYZ0189")},
        {QStringLiteral("-_.!*()"), QStringLiteral("-_.!*()")},
        {QStringLiteral("a b"), QStringLiteral("a+b")},
        {QStringLiteral("x=1&y=2"), QStringLiteral("x%3d1%26y%3d2")},
        {QStringLiteral("~'/?#%+,"), QStringLiteral("%7e%27%2f%3f%23%25%2b%2c")},
        {QStringLiteral("\r\n"), QStringLiteral("%0d%0a")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf%c3%a9")},
        {QString::fromUtf8("\xf0\x9f\x8e\xac"), QStringLiteral("%f0%9f%8e%ac")},
        {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
         QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(urlEncode(text), encoded) << text.toStdString();
    }
}

} // namespace
} // namespace tessaly
