// The window's ways into the slide data and the recording besides the buttons' first forms: a
// document or network log pasted, opened or dropped, the list of streams to choose from, and a
// recording dropped onto the page.

#include "MainPageFixture.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include "support/Files.h"

namespace tessaly {
namespace {

using test::await;
using test::waitUntil;

// name: the stream's "Title", when it has one.
QByteArray stream(const QString& ticket, int slides, const QString& name = {})
{
    // Three slides become numbers 1, 2, 3 at times 0, 1000, 2000. Zero slides still give a
    // "Slides" array, only an empty one.
    QJsonArray list;
    for (int i = 0; i < slides; ++i) {
        list.append(QJsonObject{{"Number", i + 1}, {"Time", i * 1000}});
    }
    // The ticket is what the tests compare to see which stream the page holds, so each stream in a
    // test is given its own.
    QJsonObject object{{"SlideImageFileNameTemplate", "slide{0}.png"},
                       {"SlideBaseUrl", "http://127.0.0.1:9/s/"},
                       {"SlidePlaybackTicketId", ticket},
                       {"Slides", list}};
    // Without a name the key is left out altogether. The list of streams then goes straight to the
    // slide count: "Stream 2 of 2: 3 slides", against "Stream 1 of 2: Slides A, 2 slides".
    if (!name.isEmpty()) {
        object.insert("Title", name);
    }
    return QJsonDocument(object).toJson();
}

// Puts each body into a log entry of its own, in order. The type is given as JSON whatever the
// body holds, so a test can pass a response that only claims to be JSON.
QByteArray networkLog(const QList<QByteArray>& bodies)
{
    QJsonArray entries;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QJsonObject content{{"mimeType", "application/json"},
                                  {"text", QString::fromLatin1(bodies[i].toBase64())},
                                  {"encoding", "base64"}};
        // The URL counts from 1, so bodies[1] is the response from /r2, which the page calls the
        // second response.
        entries.append(QJsonObject{{"request", QJsonObject{{"url", QStringLiteral("http://127.0.0.1/r%1").arg(i + 1)}}},
                                   {"response", QJsonObject{{"content", content}}}});
    }
    return QJsonDocument(QJsonObject{{"log", QJsonObject{{"entries", entries}}}}).toJson();
}

// Adds what these tests share to the page's fixture: reading the ticket of the loaded stream,
// answering the list of streams, and dropping data on the page.
class SlideDataInputTest : public MainPageTest {
protected:
    // Empty when no stream is loaded, so a comparison with an expected ticket fails instead of
    // reading through a missing stream.
    QString ticket()
    {
        return slideStreamOf() ? slideStreamOf()->value("SlidePlaybackTicketId").toString() : QString();
    }

    // Answers the list of streams with the entry at `row`, or cancels it.
    static QStringList answerChooser(std::optional<int> row)
    {
        // The list opens some time after the click, so look for it until a visible dialog has a
        // child named "choices". The pointer stays null if none turns up in time.
        auto* list = [] {
            QListWidget* found = nullptr;
            waitUntil([&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<QDialog*>(widget);
                    if (dialog && dialog->isVisible() && (found = dialog->findChild<QListWidget*>("choices"))) {
                        return true;
                    }
                }
                return false;
            });
            return found;
        }();
        EXPECT_NE(list, nullptr) << "no list to choose from";
        // EXPECT_NE lets the function run on, so it has to leave here before the list is used.
        if (list == nullptr) {
            return {};
        }
        // The entries are collected before a button is pressed, so that nothing has to be read
        // from the list once its dialog is answered.
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) {
            shown << list->item(i)->text();
            // Read whole: the dialog is as wide as the entry, and nothing hides to the side.
            EXPECT_LE(list->fontMetrics().horizontalAdvance(shown.back()), list->viewport()->width())
                << shown.back().toStdString();
        }
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(list->window()->accessibleName().isEmpty());
        auto* buttons = list->window()->findChild<QDialogButtonBox*>();
        if (row) {
            // Rows count from 0: row 1 is the entry that reads "Stream 2 of 2". It has to be
            // current before OK is clicked.
            list->setCurrentRow(*row);
            buttons->button(QDialogButtonBox::Ok)->click();
        } else {
            buttons->button(QDialogButtonBox::Cancel)->click();
        }
        return shown;
    }

    // Sends the page the two events of a drag, entering and dropping, and checks that the
    // highlight comes with the first and goes with the second. Takes ownership of `data`, which
    // must come from new. Loading may go on after the return, so callers wait for the result they
    // expect.
    void drop(QMimeData* data)
    {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(page->property("dropTarget").toBool()) << "the page lights up under what it takes";
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        EXPECT_FALSE(page->property("dropTarget").toBool());
        // The data goes away as soon as the drop is handled, even if the page is still loading
        // what it took from it.
        delete data;
    }

    test::TempDir dir;
};

// The steps build on each other: each cancelled or failed attempt is checked against the stream
// that the step before it loaded.
TEST_F(SlideDataInputTest, PastedDocumentsAndNetworkLogsYieldTheirStream)
{
    // The first entry of Streams has no slides and a null template, so it does not count as a
    // stream. That leaves one candidate, at index 1, and no list is shown.
    const QByteArray options =
        R"({"d": {"Presentation": {"Streams": [{"Slides": [], "SlideImageFileNameTemplate": null}, )" +
        stream("nested", 7) + "]}}}";
    QGuiApplication::clipboard()->setText(QString::fromUtf8(options));
    await(page->LoadHarBtn_Click());
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(text("slideCountTxt"), "7 slides, from d.Presentation.Streams[1] in the document");
    EXPECT_EQ(ticket(), "nested");
    ASSERT_TRUE(slidesOf());
    EXPECT_EQ(slidesOf()->size(), 7u);

    // Two streams: the list offers both; cancelling it keeps what was loaded.
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(networkLog({stream("first", 2, "Slides A"), stream("second", 3)})));
    // The task is kept rather than awaited, because it cannot finish before the list is answered.
    // Awaiting it first would wait for an answer that comes only afterwards.
    auto cancelled = page->LoadHarBtn_Click();
    EXPECT_EQ(answerChooser(std::nullopt),
              (QStringList{
                  "Stream 1 of 2: Slides A, 2 slides, from the first response in the network log (http://127.0.0.1/r1)",
                  "Stream 2 of 2: 3 slides, from the second response in the network log (http://127.0.0.1/r2)"}));
    await(std::move(cancelled));
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(ticket(), "nested");

    // The clipboard still holds the log with two streams, so the same click offers the list again.
    auto chosen = page->LoadHarBtn_Click();
    answerChooser(1);
    await(std::move(chosen));
    EXPECT_EQ(text("slideCountTxt"), "3 slides, from the second response in the network log (http://127.0.0.1/r2)");
    EXPECT_EQ(ticket(), "second");
    EXPECT_EQ(slidesOf()->size(), 3u);

    // Nothing to find: the message says what was looked for, and the loaded stream stays.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(networkLog({R"({"a": 1})"})));
    // The body is valid JSON but no slide stream, so it is counted as a JSON response in the
    // message. The message is closed before the task is awaited.
    auto none = page->LoadHarBtn_Click();
    EXPECT_EQ(closeMessage(),
              "Cannot get slide data because: JSON error: no slide stream found: looked for an object with "
              "\"Slides\" and \"SlideImageFileNameTemplate\" in the network log's 1 JSON response "
              "(of 1 entry)");
    await(std::move(none));
    EXPECT_EQ(ticket(), "second");
}

// Covers the three ends of opening a file: a stream found, none found, and the file dialog
// cancelled.
TEST_F(SlideDataInputTest, OpensASavedNetworkLog)
{
    const auto log = dir / "lecture.har";
    // The first response is labelled JSON but holds HTML. It must be passed over without an error,
    // and the place named is still the second response.
    test::writeBytes(log, networkLog({"<html></html>", stream("opened", 4)}));
    auto open = page->OpenSlidesBtn_Click();
    answerFileDialog(log);
    await(std::move(open));
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(text("slideCountTxt"), "4 slides, from the second response in the network log (http://127.0.0.1/r2)");
    EXPECT_EQ(ticket(), "opened");

    // A file that holds none: the message names the file.
    const auto empty = dir / "empty.har";
    test::writeBytes(empty, networkLog({R"({"a": 1})"}));
    auto none = page->OpenSlidesBtn_Click();
    answerFileDialog(empty);
    EXPECT_TRUE(closeMessage().startsWith("Cannot get slide data because: JSON error: no slide stream found"));
    // The path stands in the message's detail, apart from the main text checked above.
    EXPECT_EQ(lastDetail, "The slide data was read from " + QString::fromStdString(empty.string()) + '.');
    await(std::move(none));

    // Cancelling the file dialog is no error: no message appears and the stream stays.
    auto missing = page->OpenSlidesBtn_Click();
    answerFileDialog(std::nullopt);
    await(std::move(missing));
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(ticket(), "opened");
}

// One page takes several drops in turn, so the later steps also check that what earlier drops set
// is still there.
TEST_F(SlideDataInputTest, DroppedFilesAndTextAreTakenAsIfChosenOrPasted)
{
    const auto recording = dir / "lecture.m4a";
    test::writeRecording(recording, 2.0, "m4a");
    const auto slides = dir / "stream.json";
    // The leading line break and blanks check that a document is recognised even when its first
    // byte is not a brace.
    test::writeBytes(slides, "\n  " + stream("dropped", 5));

    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QString::fromStdString(recording.string())),
                    QUrl::fromLocalFile(QString::fromStdString(slides.string()))});
    drop(files);
    // One drop starts two loads, and either may finish first, so wait until both have shown their
    // result.
    ASSERT_TRUE(waitUntil([&] { return ticket() == "dropped" && audioFileOf().has_value(); }));
    // The text is the bare count here, without the place where the stream was found.
    EXPECT_EQ(text("slideCountTxt"), "5");
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_EQ(durationOf(), TimeSpan(std::chrono::seconds(2)));

    auto* pasted = new QMimeData;
    pasted->setText(QString::fromUtf8(stream("text", 2)));
    drop(pasted);
    ASSERT_TRUE(waitUntil([&] { return ticket() == "text"; }));

    // A folder is the working directory.
    const auto folder = dir / "lecture 12";
    std::filesystem::create_directories(folder);
    auto* folders = new QMimeData;
    folders->setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    drop(folders);
    // Unlike the loads above, the working directory is already set when drop returns, so there is
    // nothing to wait for.
    ASSERT_TRUE(workdirOf().has_value());
    EXPECT_EQ(workdirOf()->path(), folder);
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(*audioFileOf(), LocalFile(recording));

    // A file that is neither is taken as a recording, and refused as one would be when chosen.
    const auto notes = dir / "notes.txt";
    test::writeBytes(notes, "not a recording");
    auto* wrong = new QMimeData;
    wrong->setUrls({QUrl::fromLocalFile(QString::fromStdString(notes.string()))});
    drop(wrong);
    // The refusal may show in the page's error text or in a message, and the test accepts either.
    ASSERT_TRUE(waitUntil([&] { return !text("errorTxt").isEmpty() || messageOpen(); }));
    if (messageOpen()) {
        EXPECT_EQ(closeMessage(), "Invalid audio file");
    }
    EXPECT_EQ(*audioFileOf(), LocalFile(recording));

    // While a run owns the page, a drop changes nothing, as its buttons cannot be pressed.
    control<QPushButton>("loadHarBtn")->setEnabled(false);
    // The helper still expects both events to be accepted and the page to light up. What must not
    // happen is the loading.
    auto* late = new QMimeData;
    late->setText(QString::fromUtf8(stream("late", 2)));
    drop(late);
    QCoreApplication::processEvents();
    // That nothing happens cannot be waited for, so give the stream 300 ms to change and expect
    // that it does not.
    EXPECT_FALSE(waitUntil([&] { return ticket() == "late"; }, std::chrono::milliseconds(300)));
}

} // namespace
} // namespace tessaly
