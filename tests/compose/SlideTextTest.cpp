/*
 * Checks the reading of slides' text from the single line up to a whole run, mostly on pictures
 * that ImageMagick draws, so that the right answer is known beforehand. The largest test draws a
 * small lecture, sends it through download, reading and render, and compares the chapters in the
 * MP4, the WebVTT file and the text file with what was drawn, allowing a set number of wrong
 * letters where recognition is hard. Smaller tests feed the title choice with made-up lines,
 * cancel a read half done, measure memory after a reader has ended, and check how languages are
 * chosen and refused. They need convert, ffprobe and Tesseract's English and German data on the
 * machine.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "compose/ComposeRun.h"
#include "compose/text/OcrEngine.h"
#include "compose/text/OcrLanguages.h"
#include "compose/text/SlideTextReader.h"
#include "compose/text/SlideTitle.h"
#include "platform/core/Error.h"
#include "platform/core/ProcessMemory.h"
#include "support/Await.h"
#include "support/ErrorText.h"
#include "support/Media.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Letters to change, add or drop to turn one text into the other.
qsizetype editDistance(const QString& a, const QString& b)
{
    // One row of the usual distance table is enough: after round i, row[j] is the distance between
    // the first i letters of a and the first j of b. The extra place is for the empty start of b,
    // so two empty texts give 0 and an empty a gives b's length.
    std::vector<qsizetype> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j) {
        row[j] = qsizetype(j);
    }
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // The old row[j - 1], which the loop overwrites before the next column needs it; it has to
        // be saved ahead of that.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j < row.size(); ++j) {
            const qsizetype above = row[j];
            // The three choices are dropping a's letter, adding b's, and changing one into the
            // other, which is free when they are equal. For "A" against "λ" the row starts as 0,
            // 1; row[0] becomes 1, and row[1] is the least of 2, 2 and 0 + 1, so 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[qsizetype(j) - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// A 1280x720 slide drawn by ImageMagick with Debian's fonts: `drawing` is convert's arguments after
// the canvas.
struct DrawnSlide {
    // Only for messages: it tells which slide failed.
    const char* name;
    const char* background;
    QStringList drawing;
    QString title; // the chapter's words after "Slide N: "; empty for none
    // Applies to the title and to the line in inText alike, each counted by itself.
    int edits = 0; // letters the reading may get wrong: maths and umlauts
    // Left empty, the search for a body line is skipped, and only the number of lines is checked.
    QString inText; // a line of the body the text file must hold
};

// Body lines as a slide carries them, in a smaller type, each after a bullet that the text file
// leaves out.
QStringList bullets(const char* font, const char* colour, const QStringList& lines, int top = 230)
{
    // Convert keeps a setting until the next one of its kind, so these must come before the lines
    // they style, and they replace whatever the title before them had set.
    QStringList drawing{"-font", font, "-pointsize", "28", "-fill", colour};
    for (const QString& line : lines) {
        drawing << "-annotate" << QStringLiteral("+100+%1").arg(top) << QStringLiteral("• ") + line;
        // Lines stand 56 pixels apart: with the default top, the first is at 230 and the second at
        // 286.
        top += 56;
    }
    return drawing;
}

// The slides of the big test. Their order matters: the place in the list gives a slide its number,
// its file name and its time, so a new one put in the middle moves all those after it. Each
// drawing sets its title first and adds the body with bullets(), as convert works through its
// arguments in order.
std::vector<DrawnSlide> lectureSlides()
{
    // Each entry sets one trap for the choice of title: small corner texts level with or above it,
    // light on dark, a coloured bar, a title on two lines to be joined by a space while the
    // subtitle stays out, umlauts, centring, and no text at all. Where something stands below the
    // title, the body is moved down, to 330 under the subtitle at 235. The centred slide sets its
    // gravity back to northwest, or its body's +100 would count from the middle instead of the
    // left edge.
    return {
        {"a plain slide with a logo, a date and a page number in its corners", "white",
         QStringList{"-font",
                     "DejaVu-Sans-Bold",
                     "-pointsize",
                     "46",
                     "-fill",
                     "black",
                     "-annotate",
                     "+80+110",
                     "Eigenvalues and Eigenvectors",
                     "-font",
                     "DejaVu-Sans",
                     "-pointsize",
                     "20",
                     "-fill",
                     "#7a0019",
                     "-annotate",
                     "+1080+60",
                     "TU Dresden",
                     "-fill",
                     "gray40",
                     "-annotate",
                     "+40+700",
                     "14 October 2026",
                     "-annotate",
                     "+1210+700",
                     "12"} +
             bullets("DejaVu-Sans", "black", {"A square matrix has n eigenvalues", "Each one has an eigenspace"}),
         "Eigenvalues and Eigenvectors", 0, "A square matrix has n eigenvalues"},
        {"light text on a dark theme", "#1e1e2e",
         QStringList{"-font", "Liberation-Sans-Bold", "-pointsize", "54", "-fill", "#f0f0f0", "-annotate", "+80+120",
                     "Fourier Transform"} +
             bullets("Liberation-Sans", "#c8c8c8", {"Every periodic signal is a sum of sines"}),
         "Fourier Transform", 0, "Every periodic signal is a sum of sines"},
        {"white serif title in a coloured bar, German body", "white",
         QStringList{"-fill", "#1f4e9a", "-draw", "rectangle 0,0 1280,150", "-font", "Liberation-Serif-Bold",
                     "-pointsize", "52", "-fill", "white", "-annotate", "+60+98", "Konvergenz von Reihen"} +
             bullets("Liberation-Serif", "black", {"Eine Reihe heißt konvergent, wenn die Folge"}, 260),
         "Konvergenz von Reihen", 1, "Eine Reihe heißt konvergent, wenn die Folge"},
        {"a title wrapped onto two lines, with a subtitle under it", "#fdf6e3",
         QStringList{"-font",
                     "DejaVu-Serif-Bold",
                     "-pointsize",
                     "50",
                     "-fill",
                     "#073642",
                     "-annotate",
                     "+80+100",
                     "Singular Value",
                     "-annotate",
                     "+80+165",
                     "Decomposition",
                     "-font",
                     "DejaVu-Serif",
                     "-pointsize",
                     "30",
                     "-fill",
                     "#586e75",
                     "-annotate",
                     "+80+235",
                     "and what it is good for"} +
             bullets("DejaVu-Sans", "#073642", {"Any matrix is U times Sigma times V"}, 330),
         "Singular Value Decomposition", 0, "Any matrix is U times Sigma times V"},
        {"umlauts in a large sans title", "white",
         QStringList{"-font", "Liberation-Sans-Bold", "-pointsize", "50", "-fill", "#006400", "-annotate", "+100+120",
                     "Größen und Übergänge"} +
             bullets("Liberation-Sans", "black", {"Die Änderung ist stetig"}),
         "Größen und Übergänge", 1, "Die Änderung ist stetig"},
        {"Greek letters in a centred maths title",
         "white",
         QStringList{"-gravity", "north", "-font", "DejaVu-Sans", "-pointsize", "48", "-fill", "black", "-annotate",
                     "+0+60", "Eigenwerte λ der Matrix", "-gravity", "northwest"} +
             bullets("DejaVu-Sans", "black", {"Es gilt Av = λv für ein v ungleich 0"}),
         // The English and German models know no Greek letters: λ comes out as its look-alike "A".
         "Eigenwerte λ der Matrix",
         1,
         {}},
        {"no text at all: a figure",
         "white",
         QStringList{"-fill", "#cc3333", "-draw", "circle 640,360 640,160", "-fill", "#3366cc", "-draw",
                     "rectangle 100,500 400,650"},
         {},
         0,
         {}},
    };
}

// Empty lines are dropped, so callers can't tell where blocks end. A file that won't open fails
// the test but doesn't stop it: the caller gets an empty list.
QStringList readLines(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The titles ffprobe reads from the MP4's chapters, in order.
QStringList probedChapterTitles(const std::filesystem::path& video)
{
    const test::ProcessResult probe =
        test::runProcess(QStringLiteral("ffprobe"),
                         {"-v", "error", "-show_chapters", "-of", "json", QString::fromStdString(video.string())});
    EXPECT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    QStringList titles;
    for (const QJsonValue chapter : QJsonDocument::fromJson(probe.out).object().value("chapters").toArray()) {
        // A chapter without a title adds an empty string rather than nothing, so the list still
        // has one entry for each chapter and can be indexed by slide.
        titles << chapter["tags"]["title"].toString();
    }
    return titles;
}

// The cue texts of a WebVTT chapter file: each cue's third line.
QStringList vttTitles(const std::filesystem::path& file)
{
    QStringList titles;
    const QStringList lines = readLines(file);
    // The bound leaves out the last line, since a timing line there has no text after it to take.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral(" --> "))) {
            titles << lines[i + 1];
        }
    }
    return titles;
}

// Slides drawn like a lecture's, read as their pictures arrive in a real run, and each title checked
// in the chapters that the MP4 and the WebVTT file carry, and the text file beside them.
TEST(SlideText, ChaptersAreNamedAfterEachSlidesTitle)
{
    test::TempDir dir;
    const std::vector<DrawnSlide> drawn = lectureSlides();
    QJsonArray schedule;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // Numbered from 1. The name has to agree with the template in the stream and with each
        // slide's FileName below, or the run would not find the pictures in its folder.
        const QString name = QStringLiteral("slide%1.png").arg(i + 1);
        const test::ProcessResult made = test::runProcess(
            QStringLiteral("convert"),
            QStringList{"-size", "1280x720", QStringLiteral("xc:%1").arg(drawn[i].background)} + drawn[i].drawing +
                QStringList{QString::fromStdString((dir / name.toStdString()).string())});
        ASSERT_EQ(made.exitCode, 0) << drawn[i].name << ": " << made.err.toStdString();
        // Times are in milliseconds, one second apart: slide 4 has 3000, which the text file shows
        // as 00:00:03.000.
        schedule.append(QJsonObject{{"Number", int(i) + 1}, {"Time", int(i) * 1000}});
    }
    // One more than the number of slides, eight for seven, so the last slide, which starts at
    // second 6, still has time to be a chapter. The TimeSpan in the inputs is made from the same
    // sum and must change with it.
    test::writeRecording(dir / "recording.m4a", double(drawn.size()) + 1, "m4a");

    // The images are in the folder already, so nothing is requested from this address.
    const QJsonObject stream{{"SlideBaseUrl", "http://127.0.0.1:9/slides"},
                             {"SlidePlaybackTicketId", "t"},
                             {"SlideImageFileNameTemplate", "slide{0}.png"},
                             {"Slides", schedule}};
    SlideList slides;
    // The same numbers, times and names as in the schedule above; the two descriptions of the
    // lecture must stay alike.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        auto slide = std::make_shared<Slide>();
        slide->Number = int(i) + 1;
        slide->Time = std::int64_t(i) * 1000;
        slide->FileName = QStringLiteral("slide%1.png").arg(i + 1);
        slides.push_back(slide);
    }
    ComposeRunInputs inputs{slides,
                            stream,
                            WorkingFolder::fromPath(dir.path()),
                            LocalFile(dir / "recording.m4a"),
                            TimeSpan(std::int64_t(drawn.size() + 1) * 10'000'000),
                            90000,
                            {},
                            {true, "eng+deu"}};
    // The reading has a phase of its own between the download and the render, and says how far it is.
    std::vector<RunPhase> phases;
    // Guards the list of progress pairs, since reports may come from other threads than the test's
    // own.
    std::mutex readMutex;
    std::vector<std::pair<std::size_t, std::size_t>> read;
    const ComposeRunEvents events{[&](RunPhase phase) { phases.push_back(phase); }, [] {}, [](double) {},
                                  [&](std::size_t done, std::size_t total) {
                                      const std::lock_guard lock(readMutex);
                                      read.emplace_back(done, total);
                                  }};
    const ComposeRunResult result = test::await(downloadAndRender(inputs, events, {}), 60s);
    ASSERT_TRUE(result.video) << result.failureText().toStdString();
    // Compared as a whole, so a phase that is reported twice, left out or out of order fails.
    EXPECT_EQ(phases, (std::vector{RunPhase::Download, RunPhase::ReadText, RunPhase::Render}));
    // Has to stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back(), std::pair(drawn.size(), drawn.size()));
    // Pairs compare by their first number, then by their second, so this holds when the count of
    // slides done never falls. The same pair twice in a row is allowed.
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));

    const QStringList probed = probedChapterTitles(result.video->path());
    const QStringList cues = vttTitles(dir / "rendered.chapters.vtt");
    // Must stop the test on a mismatch, because the loop below indexes the titles by slide. Once
    // the cues are known to equal them, checking one list against the drawing covers both.
    ASSERT_EQ(probed.size(), qsizetype(drawn.size()));
    ASSERT_EQ(cues, probed);
    const QStringList text = readLines(dir / "rendered.slides.txt");
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(drawn[i].name);
        const QString number = QStringLiteral("Slide %1").arg(i + 1);
        // For the fourth slide "Slide 4: Singular Value Decomposition", for the figure just "Slide
        // 7", without a colon.
        const QString expected = drawn[i].title.isEmpty() ? number : number + QStringLiteral(": ") + drawn[i].title;
        EXPECT_LE(editDistance(probed[qsizetype(i)], expected), drawn[i].edits)
            << probed[qsizetype(i)].toStdString() << " against " << expected.toStdString();
        // The slide's index is its second, padded to two digits: index 3 gives "00:00:03.000 Slide
        // 4". This form holds for fewer than 60 slides.
        const QString at = QStringLiteral("00:00:%1.000 %2").arg(i, 2, 10, QLatin1Char('0')).arg(number);
        // A line of the text file belongs to the slide if it is the stamp alone, as for a slide
        // without text, or the stamp with ": " and some text.
        const auto ofSlide = [&](const QString& line) {
            return line == at || line.startsWith(at + QStringLiteral(": "));
        };
        const qsizetype lines = std::count_if(text.cbegin(), text.cend(), ofSlide);
        if (drawn[i].title.isEmpty()) {
            EXPECT_EQ(lines, 1) << "a slide without text has its time and number all the same";
            EXPECT_TRUE(text.contains(at));
        } else {
            // The title's line and at least one from the body.
            EXPECT_GE(lines, 2);
        }
        if (!drawn[i].inText.isEmpty()) {
            const bool found = std::any_of(text.cbegin(), text.cend(), [&](const QString& line) {
                // The 2 skips the ": " after the stamp. On a line that is only the stamp, mid()
                // gives an empty text, whose distance is the full length of inText, so it can't
                // match by accident.
                return ofSlide(line) && editDistance(line.mid(at.size() + 2), drawn[i].inText) <= drawn[i].edits;
            });
            EXPECT_TRUE(found) << drawn[i].inText.toStdString();
        }
    }
}

// The heading among the lines as the engine reports them, on a 1280x720 slide.
TEST(SlideText, TheTitleIsTheLargestTextNearTheTop)
{
    // Makes a line whose box is as high as its type size. The width is 20 pixels a byte, not a
    // letter: "Universität" has 11 letters but 12 bytes in UTF-8, so it runs from 960 to 1200,
    // well to the right.
    const auto line = [](const char* text, int left, int top, int size, float confidence = 90) {
        return TextLine{QString::fromUtf8(text), QRect(left, top, 20 * int(qstrlen(text)), size), size, confidence};
    };
    // In most cases a rival is larger than the title and must lose for another reason: its place,
    // being only digits, or a confidence of 20. The wrapped pair shows when lines join: "Eigen-"
    // ends at 60 + 48 = 108 and "vektoren" starts at 112 in the same size, so they become one word
    // without the hyphen, while "und mehr" at size 30 stays out. "Trees" has the title's size but
    // starts 192 pixels below its end. An empty title means that no line qualifies.
    const struct {
        const char* name;
        std::vector<TextLine> lines;
        const char* title;
    } cases[] = {
        {"a logo's larger words in the top right corner",
         {line("Universität", 960, 20, 60), line("Outline", 80, 60, 50)},
         "Outline"},
        {"a big page number and a date",
         {line("12", 80, 40, 80), line("2026-10-14", 80, 150, 70), line("Basics", 80, 260, 40)},
         "Basics"},
        {"a wrapped title, a word broken at its end",
         {line("Eigen-", 80, 60, 48), line("vektoren", 80, 112, 48), line("und mehr", 80, 180, 30)},
         "Eigenvektoren"},
        {"a title over a subtitle of its own size far below it",
         {line("Graphs", 80, 60, 48), line("Trees", 80, 300, 48)},
         "Graphs"},
        {"a line the engine barely made out", {line("lIl!i", 80, 40, 70, 20), line("Sorting", 80, 140, 44)}, "Sorting"},
        {"large text low on the slide only", {line("Thank you", 300, 500, 90)}, ""},
        {"nothing read", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slideTitle(c.lines, QSize(1280, 720)).toStdString(), c.title);
    }
}

// A stopped run need not wait for the slides its engines are reading: cancelled a quarter of the way
// into a slide full of text, a read ends early, with what it had read by then.
TEST(SlideText, AReadEndsSoonOnceCancelled)
{
    const test::TempDir dir;
    const std::filesystem::path slide = dir / "full.png";
    QStringList drawing{"-size", "1920x1080", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "24", "-fill", "black"};
    for (int line = 0; line < 30; ++line) {
        // The baselines run from 50 to 50 + 34 * 29 = 1036, so all 30 lines fit on the 1080
        // pixels.
        drawing << "-annotate" << QStringLiteral("+60+%1").arg(50 + 34 * line)
                << QStringLiteral("Line %1 of a slide that holds more text than any slide should").arg(line + 1);
    }
    drawing << QString::fromStdString(slide.string());
    const test::ProcessResult drawn = test::runProcess(QStringLiteral("convert"), drawing);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err.toStdString();

    OcrEngine engine(QStringLiteral("eng"));
    const std::atomic<bool> never{false};
    // The full read gives both measures for the cancelled one, its lines and its time, so the test
    // needs no fixed durations that would depend on the machine.
    const auto started = std::chrono::steady_clock::now();
    const qsizetype allLines = engine.read(slide, never).text.split(QLatin1Char('\n')).size();
    const auto readTime = std::chrono::steady_clock::now() - started;
    // Shows that the slide really was read, or having fewer lines later would prove little. A few
    // of the 30 may be missed.
    ASSERT_GE(allLines, 25);

    // Declared before the thread that sets it, so it is destroyed after that thread has been
    // joined, even when the read returns before the flag is set.
    std::atomic<bool> cancelled{false};
    const auto again = std::chrono::steady_clock::now();
    const std::jthread canceller([&] {
        // Sleeps on a thread of its own because the read below blocks this one.
        std::this_thread::sleep_for(readTime / 4);
        cancelled = true;
    });
    const QString part = engine.read(slide, cancelled).text;
    const auto cancelledTime = std::chrono::steady_clock::now() - again;
    // Splitting an empty text gives one empty part, not none, so a read that got nothing has to be
    // counted as 0 separately.
    EXPECT_LT(part.isEmpty() ? 0 : part.split(QLatin1Char('\n')).size(), allLines);
    // The flag is set at a quarter, which leaves half the full time to notice it: if a whole read
    // takes 2 s, it is cancelled at 0.5 s and must be back before 1.5 s.
    EXPECT_LT(cancelledTime, readTime * 3 / 4);
}

#if defined(__SANITIZE_ADDRESS__)
// A constant rather than an #if around the test, so the test's body is compiled in both builds and
// the skip is decided at run time.
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// The render after the reading plans its workers from the memory resident when it starts: a reader
// that has ended must leave none of its engines' memory behind (their arenas' free ends, the pooled
// pictures, Tesseract's cached word lists), as it once left 40 MB and the render ran on one worker.
TEST(SlideText, AnEndedReaderLeavesItsEnginesMemoryBehindNone)
{
    if (kOwnAllocator) {
        GTEST_SKIP() << "a sanitizer's allocator holds freed memory by design";
    }
    tuneProcessMemory(); // as the program runs
    const test::TempDir dir;
    SlideList slides;
    for (int i = 0; i < 12; ++i) {
        const std::filesystem::path picture = dir / QStringLiteral("slide%1.png").arg(i).toStdString();
        const test::ProcessResult drawn = test::runProcess(
            QStringLiteral("convert"),
            {"-size", "1280x720", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "30", "-fill", "black", "-annotate",
             "+80+120", QStringLiteral("Slide number %1 of a lecture").arg(i), "-annotate", "+80+220",
             "The second line of text on it", QString::fromStdString(picture.string())});
        ASSERT_EQ(drawn.exitCode, 0) << drawn.err.toStdString();
        auto slide = std::make_shared<Slide>();
        // The picture is given to the slide directly, so no download comes into the measurement.
        slide->File.emplace(picture);
        slides.push_back(slide);
    }
    const auto readAll = [&](int engines) {
        // Lives only inside the lambda, so its destructor has run before the resident memory is
        // read; declared outside, it would still hold its engines at that point.
        SlideTextReader reader(QStringLiteral("eng"), engines);
        reader.finish(slides);
        EXPECT_EQ(slides.back()->Title, QStringLiteral("Slide number 11 of a lecture"));
    };
    readAll(1); // the libraries' pages, touched once, stay with the process
    // Must come after the first pass, or the one-time cost of loading the libraries would count as
    // left behind.
    const std::int64_t before = residentBytes().value_or(0);
    readAll(4);
    // 8 << 20 is 8,388,608 bytes, the growth allowed after four engines: room for the allocator's
    // noise, yet far below the 40 MB named above.
    EXPECT_LT(residentBytes().value_or(0) - before, std::int64_t{8} << 20);
}

// Most checks pass in a fixed list of installed languages, so their results don't depend on the
// machine. The locale's language goes first and English after it; English stands alone when it is
// the locale's own or when the locale's has no data. A variant counts as well: zh_TW finds
// chi_tra, and sr_RS finds srp_latn, the only Serbian data in the list.
TEST(SlideText, DefaultLanguagesFollowTheLocaleAmongThoseInstalled)
{
    const QStringList installed{"chi_tra", "deu", "eng", "fra", "srp_latn"};
    EXPECT_EQ(defaultOcrLanguages(installed, QLocale("de_DE")), "deu+eng");
    EXPECT_EQ(defaultOcrLanguages(installed, QLocale("en_GB")), "eng");
    EXPECT_EQ(defaultOcrLanguages(installed, QLocale("it_IT")), "eng") << "no Italian data installed";
    EXPECT_EQ(defaultOcrLanguages(installed, QLocale("zh_TW")), "chi_tra+eng");
    EXPECT_EQ(defaultOcrLanguages(installed, QLocale("sr_RS")), "srp_latn+eng");

    // A repeated language is dropped at its second place, and the order the user gave is kept.
    EXPECT_EQ(checkedOcrLanguages("eng+deu+eng", installed), "eng+deu");
    // Messages are compared whole, so the list of installed languages inside the first one has to
    // change along with the list above. The second text fails on its form, since nothing stands
    // between its two plus signs.
    const struct {
        const char* languages;
        const char* error;
    } refused[] = {
        {"eng+ita",
         "Invalid argument: Tesseract has no data for the language \"ita\" (installed: chi_tra, deu, eng, fra, "
         "srp_latn); on Debian the package tesseract-ocr-ita brings it"},
        {"eng++deu", "Invalid argument: \"eng++deu\" is no list of languages: name them as Tesseract does, joined by "
                     "\"+\" (eng+deu)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.languages);
        try {
            checkedOcrLanguages(QString::fromUtf8(c.languages), installed);
            // Reached only if nothing was thrown; without it, a list wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(describeError(e).toStdString(), c.error);
        }
    }
    // What this machine has: the tests' German with English.
    EXPECT_TRUE(installedOcrLanguages().contains("eng"));
    EXPECT_TRUE(installedOcrLanguages().contains("deu"));
}

// The languages are the data files in Tesseract's folder, wherever TESSDATA_PREFIX puts it, and English
// must be among them: it is what the folder is found with.
TEST(SlideText, InstalledLanguagesAreTheDataFilesBesideEnglish)
{
    const std::filesystem::path english("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata");
    if (!std::filesystem::exists(english)) {
        GTEST_SKIP() << "no Debian English data at " << english;
    }
    test::TempDir withEnglish;
    // A link to the real data, because English is what Tesseract is started with, while the files
    // below can be empty.
    std::filesystem::create_symlink(english, withEnglish / "eng.traineddata");
    // Only the name counts for the others: xyz is listed though its file is empty, osd is left out
    // because it is Tesseract's data for orientation and script and no language, and notes.txt has
    // the wrong ending.
    for (const char* other : {"xyz.traineddata", "osd.traineddata", "notes.txt"}) {
        // The temporary QFile creates the file and closes it again at the end of the statement.
        QFile(QString::fromStdString((withEnglish / other).string())).open(QIODevice::WriteOnly);
    }
    const test::TempDir empty;
    // Kept because the variable belongs to the whole process: left pointing at a temporary folder,
    // it would mislead tests that run afterwards.
    const QByteArray before = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", QByteArray::fromStdString(withEnglish.path().string() + "/"));
    EXPECT_EQ(installedOcrLanguages(), QStringList({"eng", "xyz"}));
    // The folder changes between two calls in one process, so the second has to look again; a list
    // remembered from the first would still hold English and nothing would be thrown.
    qputenv("TESSDATA_PREFIX", QByteArray::fromStdString(empty.path().string() + "/"));
    try {
        installedOcrLanguages();
        ADD_FAILURE() << "a folder without English was taken";
    } catch (const MediaError& e) {
        EXPECT_EQ(describeError(e).toStdString(),
                  "Media error: Tesseract has no English language data to read the slides' text with: install "
                  "tesseract-ocr-eng, or turn off the slides' text");
    }
    qputenv("TESSDATA_PREFIX", before);
}

} // namespace
} // namespace tessaly
