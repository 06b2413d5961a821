/*
 * Checks the completion toast as a document, with no notifier or server involved.
 * GetNotificationWithMessage puts texts, a launch string and a tag into a toast, and the tests
 * walk its XML to read them back. The result depends on process-wide values in AppState, the
 * instance key and the last file, so a test that needs certain values sets them before it builds a
 * toast. The later tests take the XML classes alone: separate documents, replacement, escaping and
 * the errors for wrong steps.
 */
#include <gtest/gtest.h>

#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "platform/core/Error.h"

namespace tessaly {
namespace {

// Goes from the document through toast, visual and binding to the text at this index, counted from
// 0. Item throws past the end, so a missing text cannot pass for an empty one.
QString textOf(const ToastNotification& toast, std::uint32_t index)
{
    return toast.Content().FirstChild().FirstChild().FirstChild().ChildNodes().Item(index).InnerText();
}

QString launchOf(const ToastNotification& toast)
{
    const auto launch = toast.Content().FirstChild().Attributes().GetNamedItem(QStringLiteral("launch"));
    return launch ? launch->NodeValue() : QStringLiteral("<none>");
}

TEST(CompletionToast, SuccessAndErrorCarryTheirTextsLaunchArgumentsAndTag)
{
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
        const ToastNotification toast = GetNotificationWithMessage(c.type);
        EXPECT_EQ(textOf(toast, 0), QStringLiteral("Video Composing"));
        EXPECT_EQ(textOf(toast, 1), c.message);
        EXPECT_EQ(launchOf(toast), c.launch);
        EXPECT_EQ(toast.Tag(), QStringLiteral("status,") + key);
        // The prefix "status," has 7 characters and the key 36, which makes 43.
        EXPECT_EQ(toast.Tag().size(), 43);
        // Nothing else was added to the template: still exactly two texts in one binding.
        EXPECT_EQ(toast.Content().FirstChild().FirstChild().FirstChild().ChildNodes().Length(), 2u);
    }
    EXPECT_EQ(SUCCESS_TOAST_MESSAGE.size(), 53);
}

TEST(CompletionToast, OnlySuccessOffersTheOpenButtonAndTheVideoPathFallback)
{
    AppState::LastFile = StorageFile("/videos/term 1/rendered.mp4");
    const ToastNotification success = GetNotificationWithMessage(FinishStatusToastType::Success);
    EXPECT_EQ(success.ButtonLabel(), QStringLiteral("Open"));
    EXPECT_EQ(success.FallbackLine(), QStringLiteral("/videos/term 1/rendered.mp4"));

    // Built while LastFile is still set, so the empty fallback comes from the type of toast and
    // not from a missing file.
    const ToastNotification error = GetNotificationWithMessage(FinishStatusToastType::Error);
    EXPECT_TRUE(error.ButtonLabel().isEmpty());
    EXPECT_TRUE(error.FallbackLine().isEmpty());
    // LastFile belongs to the whole process. Clearing it keeps the path out of later toasts and
    // sets up the check below.
    AppState::LastFile.reset();

    EXPECT_TRUE(GetNotificationWithMessage(FinishStatusToastType::Success).FallbackLine().isEmpty());
}

TEST(CompletionToast, AProcessThatTookAGoneOwnersKeyNamesThatKey)
{
    // A click on this process's notification must come back to it, on the key it now holds.
    const QString key = QStringLiteral("6f1d2c3b-0000-4000-8000-00000000abcd");
    // The adopted key stays after this test. The other tests read UniqueInstanceId() when they
    // run, and this key has 36 characters too, so the expected tag length holds in either order.
    AppState::adoptInstanceId(key);
    const ToastNotification toast = GetNotificationWithMessage(FinishStatusToastType::Success);
    EXPECT_EQ(launchOf(toast), QStringLiteral("instance=") + key + QStringLiteral("&launchFile=true"));
    EXPECT_EQ(toast.Tag(), QStringLiteral("status,") + key);
}

TEST(CompletionToast, UrlEncodingTable)
{
    // Characters that are not kept go byte by byte through UTF-8, with lower-case hex digits: the
    // accented letter is c3 a9, hence %c3%a9. A real + must become %2b, or it would read as a
    // space. The emoji is two QString units but has to give its four UTF-8 bytes, not two encoded
    // halves.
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
        {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(urlEncode(text), encoded) << text.toStdString();
    }
}

TEST(ToastTemplate, EveryCallGivesADocumentOfItsOwn)
{
    XmlDocument first = ToastNotificationManager::GetTemplateContent(ToastTemplateType::ToastText02);
    const XmlDocument second = ToastNotificationManager::GetTemplateContent(ToastTemplateType::ToastText02);
    first.FirstChild().FirstChild().FirstChild().ChildNodes().Item(0).SetInnerText(QStringLiteral("changed"));

    EXPECT_EQ(second.GetXml(), QStringLiteral(R"(<toast><visual><binding template="ToastText02">)"
                                              R"(<text id="1"/><text id="2"/></binding></visual></toast>)"));
    // Without this, a SetInnerText that did nothing would let the check above pass.
    EXPECT_NE(first.GetXml(), second.GetXml());
}

TEST(XmlDocument, InnerTextAndAttributesReplaceWhatWasThere)
{
    XmlDocument document = XmlDocument::LoadXml(QStringLiteral(R"(<a x="old"><b>one<c>two</c></b></a>)"));
    XmlNode b = document.FirstChild().FirstChild();
    EXPECT_EQ(b.InnerText(), QStringLiteral("onetwo"));
    b.SetInnerText(QStringLiteral("<&>"));
    // The old text and the whole c element give way to a single text node.
    EXPECT_EQ(b.ChildNodes().Length(), 1u);

    XmlAttribute x = document.CreateAttribute(QStringLiteral("x"));
    x.SetNodeValue(QStringLiteral("new \"quoted\""));
    document.FirstChild().Attributes().SetNamedItem(x);

    // What was written survives a round trip through the text form, markup characters included.
    const XmlDocument reread = XmlDocument::LoadXml(document.GetXml());
    EXPECT_EQ(reread.FirstChild().FirstChild().InnerText(), QStringLiteral("<&>"));
    EXPECT_EQ(reread.FirstChild().Attributes().GetNamedItem(QStringLiteral("x"))->NodeValue(),
              QStringLiteral("new \"quoted\""));
    EXPECT_FALSE(reread.FirstChild().Attributes().GetNamedItem(QStringLiteral("y")).has_value());
}

TEST(XmlDocument, WalkingToANodeThatIsNotThereFails)
{
    XmlDocument document = XmlDocument::LoadXml(QStringLiteral("<a><b>text</b></a>"));
    const XmlNode text = document.FirstChild().FirstChild().FirstChild();

    EXPECT_THROW(document.FirstChild().ChildNodes().Item(1), OutOfRangeError);
    // A text node has no children or attributes to ask for, which counts as a wrong operation and
    // not as an index out of range.
    EXPECT_THROW(text.FirstChild(), InvalidOperationError);
    EXPECT_THROW(text.Attributes(), InvalidOperationError);
    EXPECT_THROW(document.SetInnerText(QStringLiteral("x")), InvalidOperationError);

    XmlDocument other = XmlDocument::LoadXml(QStringLiteral("<z/>"));
    // An attribute belongs to the document that created it; one from another document is refused,
    // not taken over.
    EXPECT_THROW(document.FirstChild().Attributes().SetNamedItem(other.CreateAttribute(QStringLiteral("k"))),
                 InvalidArgumentError);
    EXPECT_THROW(XmlDocument::LoadXml(QStringLiteral("<a><b></a>")), FormatError);
}

} // namespace
} // namespace tessaly
