/*
 * Drives a shown MainPage through its buttons, boxes and keys, and checks what it then shows,
 * holds in its inputs and stores as the remembered bitrate. Handlers that open a dialog or message
 * are coroutines: a test calls the handler, keeps the task, answers the dialog or closes the
 * message, and only then awaits the task, which could not finish before that answer. Where the
 * controls cannot bring about a state, the fixture's accessors write the page's inputs directly.
 * The clipboard and the settings file outlive a single page, so tests fill the clipboard
 * themselves before they paste, and the fixture removes the settings file around each test.
 */
#include "MainPageFixture.h"

#include <algorithm>
#include <map>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>

#include "page/MainWindow.h"

namespace tessaly {
namespace {

using test::await;

// Object names of the controls that a refused or failed Start has to leave enabled; the tests of
// such starts loop over them.
constexpr const char* kInputs[] = {"workdirBtn", "audioBtn", "loadHarBtn", "openSlidesBtn", "bitrateTxt", "startBtn"};

// Checks the fresh page's structure: names for screen readers, default values, the Tab order, and
// the size a new window takes.
TEST_F(MainPageTest, ConnectsEveryControlAsATidyAccessibleForm)
{
    const char* const controls[] = {"startBtn",     "slideProgress", "videoProgress", "progressTxt",   "errorTxt",
                                    "bitrateTxt",   "durationTxt",   "audioFileTxt",  "slideCountTxt", "workdirTxt",
                                    "workdirBtn",   "loadHarBtn",    "openSlidesBtn", "audioBtn",      "videoTxt",
                                    "openVideoBtn", "showVideoBtn"};
    for (const char* name : controls) {
        auto* widget = control<QWidget>(name);
        // A missing name is only a non-fatal failure in control(), so this assertion ends the test
        // before the null pointer is used.
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << name;
        EXPECT_FALSE(widget->accessibleDescription().isEmpty()) << name;
    }
    EXPECT_EQ(control<QPushButton>("startBtn")->accessibleName(), QStringLiteral("Start"));
    // SetUp removed the settings file before making the page, so the box holds the default and not
    // a remembered bitrate.
    EXPECT_EQ(control<QLineEdit>("bitrateTxt")->text(), QStringLiteral("90000"));
    EXPECT_EQ(bitrateOf(), MainPage::DEFAULT_BITRATE);
    for (const char* bar : {"slideProgress", "videoProgress"}) {
        EXPECT_EQ(control<QProgressBar>(bar)->minimum(), 0);
        EXPECT_EQ(control<QProgressBar>(bar)->maximum(), 100);
    }
    EXPECT_TRUE(control<QLabel>("errorTxt")->wordWrap());
    EXPECT_TRUE(control<QLabel>("progressTxt")->wordWrap());

    // Tab goes down the rows: folder, recording, slide data, bitrate, start, then the finished video.
    const char* const tabOrder[] = {"workdirBtn", "audioBtn", "loadHarBtn",   "openSlidesBtn",
                                    "bitrateTxt", "startBtn", "openVideoBtn", "showVideoBtn"};
    // Follows the focus chain itself instead of sending Tab keys, because openVideoBtn and
    // showVideoBtn are disabled here and Tab would pass over them.
    QWidget* focus = control<QWidget>(tabOrder[0]);
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        focus = focus->nextInFocusChain();
        // The chain also holds widgets that never take focus, such as captions; they are skipped,
        // so only the relative order of the focusable ones counts. A new focusable widget between
        // two of these names makes the comparison below fail.
        while (focus->focusPolicy() == Qt::NoFocus) {
            focus = focus->nextInFocusChain();
        }
        EXPECT_EQ(focus->objectName(), QLatin1String(tabOrder[i]));
    }
    // Nothing to open before a run has finished.
    EXPECT_FALSE(control<QWidget>("openVideoBtn")->isEnabled());
    EXPECT_FALSE(control<QWidget>("showVideoBtn")->isEnabled());

    // A window of its own, apart from the fixture's page, to see the size it has when first shown.
    MainWindow window;
    window.show();
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_FALSE(page->windowTitle().isEmpty());
}

// Typed as a user types: select the box's text (or clear it with Backspace) and type over it, or paste.
// The box keeps exactly what was typed; a text that is no bitrate is marked and refused at Start.
// The row captions use the words of the messages that name them, so that "Audio file is not set"
// points at the row called "Audio file".
TEST_F(MainPageTest, CaptionsUseTheWordsOfTheMessages)
{
    // Pairs each caption with the message that has to contain its words. Changing the wording of
    // one side means changing the other.
    const struct {
        const char* caption;
        const char* message;
    } rows[] = {
        {"workdirLabel", "Working directory is not set"},
        {"audioFileLabel", "Audio file is not set"},
        {"bitrateLabel", "Bad bitrate value"},
    };
    for (const auto& row : rows) {
        QString words = text(row.caption).remove(u'&');
        // Cuts the caption at its first bracket or, without one, at its colon. A caption such as
        // "&Audio file:" becomes "Audio file", and "&Bitrate (bits/s):" becomes "Bitrate", which
        // is found in "Bad bitrate value" because the comparison ignores case.
        words = words.left(words.indexOf(u'(') < 0 ? words.indexOf(u':') : words.indexOf(u'(')).trimmed();
        EXPECT_TRUE(QString::fromLatin1(row.message).contains(words, Qt::CaseInsensitive))
            << words.toStdString() << " / " << row.message;
    }
    EXPECT_EQ(control<QWidget>("workdirTxt")->accessibleName(), QStringLiteral("Working directory"));
    EXPECT_EQ(control<QWidget>("audioFileTxt")->accessibleName(), QStringLiteral("Audio file"));
}

// The accessibility tree lists the page's controls in the order they are on screen, row by row, and
// every value text exposes what it shows, placeholders like "Not chosen" included.
TEST_F(MainPageTest, ScreenReadersMeetTheRowsInScreenOrderWithWhatEachShows)
{
    // Fixes the size and lets the pending layout run, so that the positions read below are settled
    // ones.
    page->resize(640, 480);
    QApplication::processEvents();
    QWidget* root = page.get();
    QAccessibleInterface* form = QAccessible::queryAccessibleInterface(root);
    ASSERT_NE(form, nullptr);
    // Holds the left edge and the centre line of the last visible widget. Starting at -1 lets the
    // first one pass on either branch: a centre at 5 counts as the same row, since 5 - (-1) is 6,
    // and any left edge from 0 up is then greater than -1.
    QPoint previous(-1, -1);
    int visible = 0;
    for (int i = 0; i < form->childCount(); ++i) {
        QAccessibleInterface* child = form->child(i);
        auto* widget = qobject_cast<QWidget*>(child->object());
        // Children that are no widgets or are not shown have no place on the screen to compare;
        // the error row, hidden until there is an error, is left out this way.
        if (widget == nullptr || !widget->isVisible()) {
            continue;
        }
        ++visible;
        const QPoint at = widget->geometry().topLeft();
        // Rows are told apart by centre lines, because widgets of different heights in one row
        // have different tops. With centres at 100 and 104 the two are in one row and the left
        // edge must grow; a next centre at 130 begins a new row, where the left edge may fall
        // back.
        const int rowTop = widget->geometry().center().y();
        // Down the rows; within a row (same centre line, give or take), from left to right.
        const bool sameRow = std::abs(rowTop - previous.y()) < 8;
        EXPECT_TRUE(sameRow ? at.x() > previous.x() : rowTop > previous.y())
            << widget->objectName().toStdString() << " at " << at.x() << "," << rowTop << " after " << previous.x()
            << "," << previous.y();
        previous = QPoint(at.x(), rowTop);
    }
    // Without a least number the loop would also pass on a tree that lists hardly anything.
    EXPECT_GE(visible, 20);

    // The texts of a page on which nothing has been chosen yet; each must be both on the screen
    // and in the description.
    const struct {
        const char* label;
        const char* shown;
    } values[] = {
        {"workdirTxt", "Not chosen"},     {"audioFileTxt", "Not chosen"},    {"durationTxt", "Unknown"},
        {"slideCountTxt", "None loaded"}, {"videoTxt", "None rendered yet"},
    };
    for (const auto& value : values) {
        EXPECT_EQ(text(value.label), QLatin1String(value.shown));
        EXPECT_EQ(control<QWidget>(value.label)->accessibleDescription(), QLatin1String(value.shown)) << value.label;
    }
}

// At the smallest size the window allows, with long paths and a long error, every text is readable:
// a path is shortened in its middle with the whole path in its tool tip and description, the error
// wraps, and no button's caption is cut.
TEST_F(MainPageTest, AtItsMinimumSizeNoTextIsCutOff)
{
    test::TempDir dir;
    const auto deep =
        dir / "Lectures" / "Winter term 2026" / "Linear algebra and its applications" / "week 12 - eigenvalues";
    // The folder must exist before it is picked, and the recording in it must be a real one,
    // because the page refuses an audio file whose length it cannot read.
    std::filesystem::create_directories(deep);
    const auto recording = deep / "lecture-recording-2026-12-24-eigenvalues-and-eigenvectors.m4a";
    test::writeRecording(recording, 1.0, "m4a");
    chooseWorkdir(deep);
    chooseRecording(recording);
    const QString error = QStringLiteral(
        "Network error: GET http://lecture-capture.example.org/mediasite/FileServer/Presentation/0123456789abcdef/"
        "slide_0042_1280_720.jpg answered 404 Not Found after 3 attempts; the slide data may have expired, copy it "
        "from the lecture player again");
    // Put in before the page is shrunk, so that the minimum size is measured with the error row
    // shown and its text wrapped.
    showError(error);

    // What a layout holding the page takes as its least width: the page's minimum size where it has one.
    EXPECT_GE(page->minimumSize().expandedTo(page->minimumSizeHint()).width(), 520);
    page->resize(1, 1); // the window stops at its minimum size
    // The labels and buttons get their new geometry when the layout runs, so the measurements
    // below have to wait for it.
    QApplication::processEvents();
    const QSize smallest = page->size();
    EXPECT_LE(smallest.width(), 700) << "the minimum still fits a small screen";
    EXPECT_LE(smallest.height(), 600);

    for (const char* name : {"workdirTxt", "audioFileTxt"}) {
        SCOPED_TRACE(name);
        auto* label = control<QLabel>(name);
        // The comparison goes through std::string because two const char pointers would be
        // compared by address and not by content.
        const QString whole = name == std::string("workdirTxt") ? QString::fromStdString(deep.string())
                                                                : QString::fromStdString(recording.string());
        EXPECT_EQ(label->toolTip(), whole);
        EXPECT_EQ(label->accessibleDescription(), whole);
        // text() is here the shortened path, measured in pixels with the label's own font; the
        // whole path is looked for in the tool tip and the description only.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString();
        // The ellipsis proves that the path really was too long for the label, so the width check
        // above did not pass merely because everything fitted.
        EXPECT_TRUE(label->text().contains(u'…')) << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(whole.right(3))) << "the end of a path, its name, stays";
    }
    auto* errorLabel = control<QLabel>("errorTxt");
    // heightForWidth gives the height the wrapped text needs at the label's present width; if that
    // is more than the label has, the last lines are cut.
    EXPECT_LE(errorLabel->heightForWidth(errorLabel->contentsRect().width()), errorLabel->height());
    for (auto* button : page->findChildren<QPushButton*>()) {
        // A button's size hint is the width its caption and margins ask for, so anything narrower
        // would clip the caption.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
    }
    for (auto* label : page->findChildren<QLabel*>()) {
        EXPECT_LE(label->geometry().bottom(), label->parentWidget()->height()) << label->objectName().toStdString();
    }
}

// For each case the box is put back to 90000, overwritten in one of three ways, and compared with
// the text typed and the bitrate the page now holds. Texts that are no bitrate then go on to
// Start, with the other inputs filled in so that the bitrate is the one thing left to refuse.
TEST_F(MainPageTest, TypingOverTheBitrateKeepsTheTypedTextAndStartRefusesWhatIsNoBitrate)
{
    enum class Over { SelectAll, Backspace, Paste };
    // An empty bitrate marks a text that Start must refuse. A leading plus sign and spaces around
    // the number are accepted, a space or comma inside it is not. The upper edge is that of an
    // unsigned 32-bit number: 4294967295 is taken, 4294967296 is one too many; at the lower end 0
    // is refused.
    struct Case {
        Over how;
        const char* typed;
        std::optional<std::uint32_t> bitrate;
    } const cases[] = {
        {Over::SelectAll, "+7000", 7000},
        {Over::SelectAll, " 7000 ", 7000},
        {Over::SelectAll, "4294967295", 4294967295u},
        {Over::Backspace, "120000", 120000},
        {Over::Paste, "250000", 250000},
        {Over::SelectAll, "1,000", std::nullopt},
        {Over::SelectAll, "-5", std::nullopt},
        {Over::SelectAll, "0", std::nullopt},
        {Over::SelectAll, "7000.5", std::nullopt},
        {Over::SelectAll, "4294967296", std::nullopt},
        {Over::SelectAll, "90k", std::nullopt},
        {Over::Backspace, "", std::nullopt},
        {Over::Paste, "1 000", std::nullopt},
    };
    test::TempDir dir;
    auto* box = control<QLineEdit>("bitrateTxt");
    // Description and base colour are noted while the box holds the valid default: a valid text
    // has to keep both, an invalid one has to change both.
    const QString validDescription = box->accessibleDescription();
    const QColor validBase = box->palette().color(QPalette::Base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Every case starts from the same five digits; the Backspace case below relies on there
        // being exactly five.
        box->setText(QStringLiteral("90000"));
        box->setFocus();
        switch (c.how) {
        case Over::SelectAll:
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
            break;
        case Over::Backspace:
            // End puts the cursor behind the last digit, so five Backspaces empty the box. For the
            // case with an empty text nothing is typed afterwards and the box stays empty.
            QTest::keyClick(box, Qt::Key_End);
            for (int i = 0; i < 5; ++i) {
                QTest::keyClick(box, Qt::Key_Backspace);
            }
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
            break;
        case Over::Paste:
            // The text has to be on the clipboard before Ctrl+V is sent; Ctrl+A selects the old
            // digits, so the paste replaces them instead of adding to them.
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.typed));
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        EXPECT_EQ(box->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(box->cursorPosition(), box->text().size()) << "the cursor stays where the typing left it";
        // Compares two optionals: a refused text must leave the page without a bitrate, not with
        // the 90000 it held before.
        EXPECT_EQ(bitrateOf(), c.bitrate);
        if (c.bitrate) {
            EXPECT_EQ(box->accessibleDescription(), validDescription);
            EXPECT_EQ(box->palette().color(QPalette::Base), validBase);
            // A valid text stops here. With every other input set, Start would have nothing to
            // refuse and would begin a run.
            continue;
        }
        EXPECT_TRUE(box->accessibleDescription().startsWith(QStringLiteral("Not a valid bitrate")))
            << box->accessibleDescription().toStdString();
        EXPECT_EQ(box->toolTip(), box->accessibleDescription());
        EXPECT_NE(box->palette().color(QPalette::Base), validBase) << "an invalid bitrate is marked";

        // Every other input is there: Start, reached with Return in the box, refuses only the bitrate.
        workdirOf() = WorkingFolder::fromPath(dir.path());
        // An empty object and a default slide are enough, because Start gets past its check for
        // slide data as soon as both are set, and it refuses the bitrate before it uses them. The
        // audio file is likewise named but never written.
        slideStreamOf() = QJsonObject{};
        slidesOf() = SlideList{std::make_shared<Slide>()};
        audioFileOf() = LocalFile(dir / "talk.m4a");
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(closeMessage(), QStringLiteral("Bad bitrate value"));
        // Return runs the handler from within the box, so there is no task to await here. The
        // handler has ended when Start is enabled again and no message is open; going on earlier
        // would let it run into the next case.
        EXPECT_TRUE(test::waitUntil([&] { return control<QWidget>("startBtn")->isEnabled() && !messageOpen(); }));
        // The bitrate is remembered only once the checks have passed, so a refusal must leave
        // nothing stored.
        EXPECT_EQ(storedBitrate(), std::nullopt);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.typed)) << "a refusal leaves the text as typed";
    }
}

// Writes each value to the settings, makes a new page and looks at what it restored; everything
// but plain digits within range falls back to the default of 90000.
TEST_F(MainPageTest, RestoresOnlyARememberedUnsignedBitrate)
{
    // The settings file keeps text: a bitrate counts only as the decimal digits the page stores.
    struct Case {
        // The values differ in type and content: -7000 has a sign, 7000.5 a fraction, and
        // 4294967296 is one above the largest unsigned 32-bit number. The text with a leading
        // space is refused here although the box accepts spaces around a typed number.
        QVariant stored;
        const char* shown;
    } const cases[] = {
        {QVariant(7000u), "7000"},
        {QVariant(4294967295u), "4294967295"},
        {QVariant(QStringLiteral("seven thousand")), "90000"},
        {QVariant(qint64{-7000}), "90000"},
        {QVariant(7000.5), "90000"},
        {QVariant(qint64{4294967296}), "90000"},
        {QVariant(QStringLiteral(" 7000")), "90000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        setSettingValue(MainPage::LAST_BITRATE_KEY, c.stored);
        // SetUp's page was built before the value was stored, and a page restores its bitrate when
        // it is made, so a new one is needed for each case.
        page = std::make_unique<MainPage>();
        page->show();
        EXPECT_EQ(control<QLineEdit>("bitrateTxt")->text(), QLatin1String(c.shown));
        // The bitrate held must agree with the text shown, also after falling back: "90000" is
        // expected as 90000.
        EXPECT_EQ(bitrateOf(), QString::fromLatin1(c.shown).toUInt());
    }
}

// A bitrate remembered in the settings file of earlier versions is shown, and is stored in today's.
TEST_F(MainPageTest, RestoresABitrateRememberedByAnEarlierVersion)
{
    // The earlier file is looked for in the same folder as today's settings file, under a fixed
    // name.
    const QString legacy = QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/settings.json");
    // The settings file has not been written yet, so its folder may not exist either, and open()
    // would not create it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(legacy).absolutePath()));
    QFile file(legacy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"LAST_BITRATE": {"type": "uint32", "value": 123456}})");
    // Closing writes out what is still buffered, so that the page made below reads the complete
    // file.
    file.close();
    // Runs at the end of the test and so before TearDown, which can remove the settings folder
    // only when it is empty.
    auto removeLegacy = qScopeGuard([&] { QFile::remove(legacy); });

    page = std::make_unique<MainPage>();
    page->show();
    EXPECT_EQ(control<QLineEdit>("bitrateTxt")->text(), QStringLiteral("123456"));
    EXPECT_EQ(bitrateOf(), 123456u);
    // Making the page is enough to carry the value over: no Start has run when it is found in
    // today's file.
    EXPECT_EQ(storedBitrate(), QStringLiteral("123456"));
}

// Makes a valid choice with both pickers, opens both again and cancels, then compares the page's
// inputs and its texts with what they were.
TEST_F(MainPageTest, CancelledPickersChangeNothing)
{
    test::TempDir dir;
    const auto recording = dir / "talk.m4a";
    test::writeRecording(recording, 1.5, "m4a");
    chooseWorkdir(dir.path());
    chooseRecording(recording);
    const QString folderText = text("workdirTxt");
    const QString durationText = text("durationTxt");
    EXPECT_EQ(folderText, QString::fromStdString(dir.path().string()));
    // Screen readers read a text block's name, the words beside it; what it shows is in its description.
    EXPECT_EQ(control<QLabel>("workdirTxt")->accessibleDescription(), folderText);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    // The recording was made 1.5 seconds long; only the whole second is compared, so its exact
    // encoded length does not matter.
    EXPECT_TRUE(durationText.startsWith(QStringLiteral("00:00:01."))) << durationText.toStdString();

    auto cancelFolder = page->WorkdirBtn_Click();
    answerFileDialog(std::nullopt);
    await(std::move(cancelFolder));
    auto cancelFile = page->AudioBtn_Click();
    answerFileDialog(std::nullopt);
    await(std::move(cancelFile));

    // The folder held and the text shown are compared separately, since one could change without
    // the other.
    EXPECT_EQ(workdirOf()->path(), dir.path());
    EXPECT_EQ(text("workdirTxt"), folderText);
    EXPECT_EQ(audioFileOf()->path(), recording);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_EQ(text("durationTxt"), durationText);
    EXPECT_FALSE(messageOpen());
}

TEST_F(MainPageTest, RefusesARecordingWithoutDurationAndKeepsTheEarlierOne)
{
    test::TempDir dir;
    const auto recording = dir / "talk.m4a";
    test::writeRecording(recording, 1.0, "m4a");
    // The name ends like a recording's but the content is plain text, so it is the opening of the
    // file that fails and not a check of its name.
    const auto silent = dir / "notes.mp4";
    QFile notes(QString::fromStdString(silent.string()));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a recording");
    notes.close();
    chooseRecording(recording);
    const TimeSpan duration = durationOf();
    const QString durationText = text("durationTxt");
    // With a duration of zero, the comparison after the refusal could not tell a kept value from a
    // cleared one.
    ASSERT_GT(duration.count(), 0);

    auto refused = page->AudioBtn_Click();
    answerFileDialog(silent);
    // The handler is held up until its message is closed, so this comes before the await. Closing
    // also fills lastDetail, which the next check reads.
    EXPECT_EQ(closeMessage(), QStringLiteral("Invalid audio file"));
    EXPECT_EQ(lastDetail, QString::fromStdString(silent.string()) +
                              QStringLiteral(": FFmpeg failed opening it: Invalid data found when processing input"));
    await(std::move(refused));

    EXPECT_EQ(audioFileOf()->path(), recording);
    EXPECT_EQ(durationOf(), duration);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_EQ(text("durationTxt"), durationText);
}

// Asks for three messages before any is closed; they must appear one at a time and in the order
// they were asked for.
TEST_F(MainPageTest, ShowsMessagesOneAfterTheOther)
{
    auto first = MainPage::NotifyUser(QStringLiteral("first"), page.get());
    auto second = MainPage::NotifyUser(QStringLiteral("second"), page.get());
    auto third = MainPage::NotifyUser(QStringLiteral("third"), page.get());
    for (const char* expected : {"first", "second", "third"}) {
        QMessageBox* box = test::visibleDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        // Counts the visible boxes, because visibleDialog hands back a single one and would not
        // show that a second is open beside it.
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            open += qobject_cast<QMessageBox*>(widget) && widget->isVisible() ? 1 : 0;
        }
        EXPECT_EQ(open, 1);
        // Closing the current message is what lets the next one open, so each round of the loop
        // depends on this call.
        EXPECT_EQ(closeMessage(), QLatin1String(expected));
    }
    // Awaited only after the loop, since a task ends when its own message has been closed.
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
}

// Start checks the folder, the slide data, the audio file and the bitrate, in that order, and
// stops at the first that fails. In the second case both the folder and the bitrate are wrong and
// the folder is named; in the sixth, with no audio file and a bitrate of 0, the audio file is.
TEST_F(MainPageTest, StartChecksTheInputsInOrderAndChangesNothingOnARefusal)
{
    test::TempDir dir;
    const QJsonObject stream{{QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:9/")}};
    struct Case {
        // Which inputs are set. The stream and the slides have flags of their own, because slide
        // data counts as set only when both are there; the fourth and fifth cases each leave out
        // one of them.
        bool workdir, stream, slides, audio;
        const char* bitrateText;
        const char* message;
    } const cases[] = {
        {false, false, false, false, "90000", "Working directory is not set"},
        {false, true, true, true, "0", "Working directory is not set"},
        {true, false, false, false, "90000", "Slide data is not set"},
        {true, true, false, true, "90000", "Slide data is not set"},
        {true, false, true, true, "90000", "Slide data is not set"},
        {true, true, true, false, "0", "Audio file is not set"},
        {true, true, true, true, "0", "Bad bitrate value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // All inputs are written anew for each case, so nothing carries over from the one before.
        workdirOf() = c.workdir ? std::optional(WorkingFolder::fromPath(dir.path())) : std::nullopt;
        slideStreamOf() = c.stream ? std::optional(stream) : std::nullopt;
        // An empty list still counts as set here: the last two cases get past the slide check with
        // it.
        slidesOf() = c.slides ? std::optional(SlideList{}) : std::nullopt;
        audioFileOf() = c.audio ? std::optional(LocalFile(dir / "talk.m4a")) : std::nullopt;
        // The bitrate goes in through the box, unlike the other inputs, because the page takes its
        // value from the box's text.
        control<QLineEdit>("bitrateTxt")->setText(QLatin1String(c.bitrateText));

        auto start = page->StartBtn_Click();
        EXPECT_EQ(closeMessage(), QLatin1String(c.message));
        await(std::move(start));
        EXPECT_FALSE(messageOpen()) << "only the first failing check is shown";
        EXPECT_EQ(storedBitrate(), std::nullopt);
        // A text here would mean that the run had already begun reporting its progress.
        EXPECT_EQ(text("progressTxt"), QString());
        for (const char* input : kInputs) {
            EXPECT_TRUE(control<QWidget>(input)->isEnabled()) << input;
        }
    }
}

// A working folder that went away after it was chosen is refused at Start, before anything is fetched.
TEST_F(MainPageTest, StartRefusesAWorkingFolderThatCannotBeWritten)
{
    test::TempDir dir;
    // The folder exists while it is chosen and is removed afterwards, which leaves the page
    // holding a folder that was fine when picked.
    std::filesystem::create_directory(dir / "gone");
    workdirOf() = WorkingFolder::fromPath(dir / "gone");
    std::filesystem::remove(dir / "gone");
    slideStreamOf() = QJsonObject{{QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:9/")}};
    // A complete slide, so that the folder is the only input with anything wrong.
    slidesOf() = SlideList{std::make_shared<Slide>(Slide{1, 0, QStringLiteral("s.png"), {}, TimeSpan{0}})};
    audioFileOf() = LocalFile(dir / "talk.m4a");
    control<QLineEdit>("bitrateTxt")->setText(QStringLiteral("90000"));

    auto start = page->StartBtn_Click();
    const QString message = closeMessage();
    // Only the beginning is compared, as the rest names the temporary folder, which differs from
    // run to run.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Working directory is not usable: I/O error: creating a file in ")))
        << message.toStdString();
    await(std::move(start));
    // The folder is tried before the bitrate is remembered, so even a valid bitrate is not stored
    // on this refusal.
    EXPECT_EQ(storedBitrate(), std::nullopt);
    for (const char* input : kInputs) {
        EXPECT_TRUE(control<QWidget>(input)->isEnabled()) << input;
    }
}

// All four inputs pass the checks here, so Start gets as far as storing the bitrate, and that step
// fails.
TEST_F(MainPageTest, AStartThatCannotRememberTheBitrateSaysSoAndLeavesTheInputsUsable)
{
    test::TempDir dir;
    workdirOf() = WorkingFolder::fromPath(dir.path());
    slideStreamOf() = QJsonObject{};
    slidesOf() = SlideList{std::make_shared<Slide>()};
    audioFileOf() = LocalFile(dir / "talk.m4a");
    // A folder where the settings file belongs makes writing it fail.
    const QString settings = settingsFilePath();
    // SetUp has removed the settings file, so its path is free for a folder of the same name.
    ASSERT_TRUE(QDir().mkpath(settings));
    // The folder has to go before TearDown runs, which removes a file at this path but not a
    // folder, and could then not remove the folder around it.
    auto removeFolder = qScopeGuard([&] { QDir(settings).removeRecursively(); });

    // Awaited at once, since this failure is put in the error row and not in a message, and there
    // is nothing to close first.
    await(page->StartBtn_Click());
    EXPECT_FALSE(messageOpen());
    EXPECT_TRUE(text("errorTxt").startsWith(QStringLiteral("I/O error: "))) << text("errorTxt").toStdString();
    EXPECT_EQ(text("progressTxt"), QString());
    for (const char* input : kInputs) {
        EXPECT_TRUE(control<QWidget>(input)->isEnabled()) << input;
    }
}

// Loads good slide data, keeps a copy of the result, and then lets three kinds of bad clipboard
// content fail against it.
TEST_F(MainPageTest, LoadsSlideDataFromTheClipboardAndKeepsItWhenALaterLoadFails)
{
    QGuiApplication::clipboard()->setText(QStringLiteral(R"({"SlideImageFileNameTemplate": "slide_{0:D4}.jpg",
        "SlideBaseUrl": "http://127.0.0.1:9/slides/", "SlidePlaybackTicketId": "t",
        "Slides": [{"Time": 0, "Number": 1}, {"Time": 1500.9, "Number": 2}]})"));
    await(page->LoadHarBtn_Click());
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(text("slideCountTxt"), QStringLiteral("2"));
    ASSERT_TRUE(slidesOf().has_value());
    ASSERT_EQ(slidesOf()->size(), 2u);
    // The D4 in the template pads the slide number to four digits: number 2 gives slide_0002.jpg.
    EXPECT_EQ(slidesOf()->at(1)->FileName, QStringLiteral("slide_0002.jpg"));
    // The fraction is dropped and not rounded: 1500.9 becomes 1500, not 1501.
    EXPECT_EQ(slidesOf()->at(1)->Time, 1500);
    // The list holds shared pointers, so the later comparison asks for the very same slides and
    // not just for equal ones.
    const SlideList loaded = *slidesOf();
    const QJsonObject loadedStream = *slideStreamOf();

    // Each case fills the clipboard with a function, because the last one needs data without any
    // text, which a string could not express. The clipboard takes ownership of the QMimeData it is
    // given.
    struct Case {
        const char* what;
        std::function<void()> fill;
        const char* startsWith;
    } const failures[] = {
        {"not JSON", [] { QGuiApplication::clipboard()->setText(QStringLiteral("{ nope")); },
         "Cannot get slide data because: JSON error: "},
        {"a bad slide",
         [] {
             // This is valid JSON, but its slide has no Number. It has a different base address,
             // so a load that took over the stream before failing on the slide would show in the
             // comparison of the streams.
             QGuiApplication::clipboard()->setText(QStringLiteral(R"({"SlideImageFileNameTemplate": "s{0}.jpg",
                 "SlideBaseUrl": "http://127.0.0.1:9/other/", "Slides": [{"Time": 0}]})"));
         },
         "Cannot get slide data because: JSON error: "},
        {"no text", [] { QGuiApplication::clipboard()->setMimeData(new QMimeData); },
         "Cannot get slide data because: Invalid operation: "},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        c.fill();
        auto load = page->LoadHarBtn_Click();
        EXPECT_TRUE(closeMessage().startsWith(QLatin1String(c.startsWith)));
        // closeMessage in the line above has just set lastDetail, so this has to follow it
        // directly.
        EXPECT_EQ(lastDetail, QStringLiteral("The slide data was read from the clipboard."));
        await(std::move(load));
        EXPECT_EQ(text("slideCountTxt"), QStringLiteral("2"));
        EXPECT_EQ(*slidesOf(), loaded);
        EXPECT_EQ(*slideStreamOf(), loadedStream) << "the stream and its slides stay one pair";
    }
}

// Slide data that reads but that no job could carry out is refused at Paste, naming the member, with
// the command line's words; the earlier slide data stays.
TEST_F(MainPageTest, PasteRefusesSlideDataThatAJobCannotUse)
{
    // Puts the given members into an object that already has a file name template. The text is
    // copied into the result at once, which matters because the buffer qPrintable gives the
    // callers lasts only to the end of their expression.
    const auto data = [](const char* members) {
        return QStringLiteral(R"({"SlideImageFileNameTemplate": "s{0}.png", %1})").arg(QLatin1String(members));
    };
    const QString slides = QStringLiteral(R"("Slides": [{"Time": 0, "Number": 1}])");
    const QString base = QStringLiteral(R"("SlideBaseUrl": "http://127.0.0.1:9/slides/")");
    const QString ticket = QStringLiteral(R"("SlidePlaybackTicketId": "t")");
    // All three members together are accepted. This gives the earlier slide data that the refused
    // cases must leave alone, and shows that the template used in every case is not what gets them
    // refused.
    QGuiApplication::clipboard()->setText(data(qPrintable(slides + u',' + base + u',' + ticket)));
    await(page->LoadHarBtn_Click());
    ASSERT_FALSE(messageOpen());
    ASSERT_EQ(text("slideCountTxt"), QStringLiteral("1"));

    const struct {
        // A member is missing in the first two cases, has the wrong type in the third, is null in
        // the fourth, and is an empty list in the last.
        QString text;
        const char* member;
    } cases[] = {
        {data(qPrintable(slides + u',' + ticket)), "SlideBaseUrl"},
        {data(qPrintable(slides + u',' + base)), "SlidePlaybackTicketId"},
        {data(qPrintable(slides + QStringLiteral(R"(, "SlideBaseUrl": 7, )") + ticket)), "SlideBaseUrl"},
        {data(qPrintable(slides + QStringLiteral(R"(, "SlideBaseUrl": null, )") + ticket)), "SlideBaseUrl"},
        {data(qPrintable(base + u',' + ticket + QStringLiteral(R"(, "Slides": [])"))), "Slides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QGuiApplication::clipboard()->setText(c.text);
        auto load = page->LoadHarBtn_Click();
        const QString shown = closeMessage();
        await(std::move(load));
        // The closing quotation mark belongs to the comparison, so the message must give exactly
        // this name and not a longer one that begins the same.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Cannot get slide data because: JSON error: member \"") +
                                     QLatin1String(c.member) + u'"'))
            << shown.toStdString();
        EXPECT_EQ(text("slideCountTxt"), QStringLiteral("1"));
        EXPECT_EQ(slideStreamOf()->value(QStringLiteral("SlidePlaybackTicketId")).toString(), QStringLiteral("t"));
    }
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// The keyboard as a user meets it: each button answers to its own Alt+letter, the letter of a
// disabled one never lands in the bitrate box, the Slides row is no shortcut to Paste, and Ctrl+V
// pastes slide data except in the box, where it pastes text.
TEST_F(MainPageTest, MnemonicsAndPasteKeysDoWhatTheySayAndNeverTypeIntoTheBitrate)
{
    // Every button has a mnemonic, its own or its row caption's, and no two share a letter.
    std::map<QChar, QString> letters;
    // Records which control owns a letter. emplace does not replace an entry, so a letter used
    // twice reports false, and the message names both owners.
    const auto note = [&](const QString& caption, const QString& owner) {
        const qsizetype at = caption.indexOf(u'&');
        ASSERT_GE(at, 0) << owner.toStdString() << " has no mnemonic";
        // Lower case makes "&P" and "&p" count as the same shortcut, as they are on the keyboard.
        const QChar letter = caption.at(at + 1).toLower();
        EXPECT_TRUE(letters.emplace(letter, owner).second)
            << owner.toStdString() << " and " << letters[letter].toStdString() << " share Alt+"
            << QString(letter).toStdString();
    };
    for (auto* label : page->findChildren<QLabel*>()) {
        // A caption's mnemonic acts on its buddy, so the letter is noted under the buddy's name;
        // labels without a buddy have no shortcut to give.
        if (label->buddy() != nullptr) {
            note(label->text(), label->buddy()->objectName());
        }
    }
    // Has to come after the labels: a button without a letter of its own is looked up among the
    // owners the captions have entered.
    for (auto* button : page->findChildren<QPushButton*>()) {
        if (button->text().contains(u'&')) {
            note(button->text(), button->objectName());
        } else {
            EXPECT_TRUE(std::any_of(letters.begin(), letters.end(),
                                    [&](const auto& l) { return l.second == button->objectName(); }))
                << button->objectName().toStdString() << " has no mnemonic";
        }
    }

    // Qt triggers a window's shortcuts only while that window is active, so without this the Alt
    // keys below would prove nothing.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    const QString slideData =
        QStringLiteral(R"({"SlideImageFileNameTemplate": "s{0}.jpg", "SlideBaseUrl": "http://127.0.0.1:9/s/",
        "SlidePlaybackTicketId": "t", "Slides": [{"Time": 0, "Number": 1}]})");
    // A single digit, so that a paste into the box can be told from typing: 90000 followed by 7
    // gives 900007.
    QGuiApplication::clipboard()->setText(QStringLiteral("7"));
    auto* box = control<QLineEdit>("bitrateTxt");
    box->setFocus();
    // Alt+O belongs to opening the finished video, and that button is still disabled; such a key
    // must not fall through to the box as a letter.
    for (Qt::Key key : {Qt::Key_O, Qt::Key_F, Qt::Key_T, Qt::Key_L}) {
        QTest::keyClick(box, key, Qt::AltModifier);
    }
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    // Lets queued work run first, so that a paste of slide data started by one of these keys would
    // have shown itself before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->text(), QStringLiteral("900007")) << "Ctrl+V in the box pastes into it, Alt+letters do not type";
    EXPECT_FALSE(messageOpen()) << "Alt+L is the Slides caption, not Paste";
    EXPECT_FALSE(slidesOf().has_value());
    // The box is put back to a valid bitrate, and the clipboard gets real slide data for the
    // second half.
    box->setText(QStringLiteral("90000"));
    QGuiApplication::clipboard()->setText(slideData);

    // Outside the box, Ctrl+V pastes slide data; Alt+P is Paste.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifier modifier;
    } pastes[] = {{Qt::Key_V, Qt::ControlModifier}, {Qt::Key_P, Qt::AltModifier}};
    for (const auto& paste : pastes) {
        SCOPED_TRACE(paste.key);
        // Cleared each time, so that the slides seen below can only have come from this key and
        // not from the round before.
        slidesOf().reset();
        // The focus has to be away from the bitrate box, where Ctrl+V would paste text.
        control<QWidget>("startBtn")->setFocus();
        QTest::keyClick(control<QWidget>("startBtn"), paste.key, paste.modifier);
        // The load is started by a key press, so there is no task to await and the result is
        // polled for, at most five seconds.
        EXPECT_TRUE(test::waitUntil([&] { return slidesOf().has_value(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(messageOpen());
    }
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// What a first-time user sees: a hint that says where to begin, a tool tip on every button, no empty
// Error row, and a form that keeps its shape on a large screen and its hint whole at the smallest.
TEST_F(MainPageTest, AtFirstSightTheFormSaysWhereToBeginAndShowsNothingEmpty)
{
    auto* hint = control<QLabel>("hintTxt");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QStringLiteral("slide data from the lecture player")))
        << hint->text().toStdString();
    for (auto* button : page->findChildren<QPushButton*>()) {
        // The tool tip and the description must be the same text, so that mouse users and screen
        // reader users are told the same.
        EXPECT_EQ(button->toolTip(), button->accessibleDescription()) << button->objectName().toStdString();
    }
    EXPECT_EQ(control<QWidget>("bitrateTxt")->toolTip(), control<QWidget>("bitrateTxt")->accessibleDescription());

    EXPECT_FALSE(control<QWidget>("errorTxt")->isVisible());
    EXPECT_FALSE(control<QWidget>("errorLabel")->isVisible());
    // Besides showing the row, this leaves the error in place for the size checks below, so the
    // hint has to stay whole although the error takes up height as well.
    showError(QStringLiteral("Cannot use the chosen folder: I/O error: gone"));
    EXPECT_TRUE(control<QWidget>("errorTxt")->isVisible());
    EXPECT_TRUE(control<QWidget>("errorLabel")->isVisible());

    const struct {
        QSize size;
        const char* what;
    } sizes[] = {{QSize(1920, 1080), "a large screen"}, {QSize(1, 1), "the minimum size"}};
    for (const auto& at : sizes) {
        SCOPED_TRACE(at.what);
        // A size of 1 by 1 is raised to the page's minimum, so the second round measures the
        // smallest form.
        page->resize(at.size);
        QApplication::processEvents();
        const QRect caption = control<QWidget>("workdirLabel")->geometry();
        const QRect button = control<QWidget>("startBtn")->geometry();
        EXPECT_LE(button.right() - caption.left(), 900) << "captions and buttons stay together";
        // Compares the space to the right of the buttons with that to the left of the captions,
        // allowing 4 pixels for rounding. On a page 1920 wide, a caption starting at 510 and a
        // button ending at 1409 leave 511 and 510, a difference of 1.
        EXPECT_LE(std::abs((page->width() - button.right()) - caption.left()), 4) << "in the middle";
        EXPECT_LE(hint->heightForWidth(hint->contentsRect().width()), hint->height()) << "the hint is read whole";
    }
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// Each file dialog opens where the last choice was made, and the audio file's lists every container
// a lecture recording comes in, and all files.
TEST_F(MainPageTest, FileDialogsOpenInTheLastUsedFolderAndListEveryRecordingKind)
{
    test::TempDir dir;
    const auto week = dir / "week 3";
    std::filesystem::create_directories(week);
    test::writeRecording(week / "talk.m4a", 1.0, "m4a");
    // This pick is what sets the last used folder; the dialogs opened below are compared with it.
    chooseRecording(week / "talk.m4a");

    auto opening = page->OpenSlidesBtn_Click();
    QFileDialog* dialog = test::visibleDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    // The last folder was set by the audio picker and is read here from the slide file's dialog,
    // so it has to be shared between the pickers.
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(week.string()));
    dialog->reject();
    await(std::move(opening));

    auto choosing = page->AudioBtn_Click();
    // The earlier dialog has been rejected, so the pointer must be fetched again before it is
    // used.
    dialog = test::visibleDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    const QStringList filters = dialog->nameFilters();
    // With exactly two filters, front and back below are two different entries: the recordings
    // first, all files last.
    ASSERT_EQ(filters.size(), 2);
    for (const char* kind : {"*.mp4", "*.m4a", "*.mp3", "*.ts", "*.flv", "*.mkv", "*.webm", "*.wav"}) {
        EXPECT_TRUE(filters.front().contains(QLatin1String(kind))) << kind;
    }
    EXPECT_EQ(filters.back(), QStringLiteral("All files (*)"));
    dialog->reject();
    await(std::move(choosing));
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// At the smallest size, a Slides text that wraps onto four lines and an error of as many are read
// whole: the form grows to hold them instead of cutting them off.
TEST_F(MainPageTest, AtItsMinimumSizeWrappedTextsGrowTheFormRatherThanBeingCut)
{
    // Shrunk before the long texts arrive, so that they meet a form that has no room to spare.
    page->resize(1, 1);
    QApplication::processEvents();
    const QString place = QStringLiteral(
        "12 slides, from the third response in the network log (https://lecture-capture.example.org/Mediasite/PlayerService/"
        "PlayerService.svc/json/GetPlayerOptions?presentationId=0123456789abcdef0123456789abcdef&useScreenReader=false)");
    // The text is doubled to make sure of four lines, and set on the label directly because only
    // its size matters here.
    control<QLabel>("slideCountTxt")->setText(place + u' ' + place);
    showError(place + u' ' + place);
    QApplication::processEvents();
    // The longer texts raise the minimum size when the layout has run. Asking for 1 by 1 a second
    // time brings the page to that new minimum, so the checks measure the smallest form that holds
    // these texts.
    page->resize(1, 1);
    QApplication::processEvents();
    for (const char* name : {"slideCountTxt", "errorTxt"}) {
        SCOPED_TRACE(name);
        auto* label = control<QLabel>(name);
        // Guards the case itself: with a line spacing of 17 pixels the text must need at least 68,
        // otherwise it would be too short to test the growth.
        EXPECT_GE(label->heightForWidth(label->contentsRect().width()), 4 * label->fontMetrics().lineSpacing())
            << "the case wraps";
        // The height the text needs is compared with the label's inner area, so any margins do not
        // count as room for text.
        EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height());
        // A label can be tall enough and still reach below the page, so its lower edge is checked
        // too.
        EXPECT_LE(label->geometry().bottom(), page->height());
    }
}

} // namespace
} // namespace tessaly
