#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include "SlideServer.h"
#include "support/Await.h"
#include "support/FakeNotificationServer.h"
#include "support/Media.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempDir.h"

// The real program in a real X server, driven with the keyboard the way a user would: slide data on
// the clipboard (xclip), the pickers answered by typing a path, Start, and a notification server on a
// private bus. It ends with a video whose frames show the slides, and a screenshot of the window.

namespace tessaly {
namespace {

using namespace std::chrono_literals;

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// A child process that is stopped, and waited for, when the test ends.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
    }
    ~Child()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "ffmpeg", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        bus = std::make_unique<test::PrivateBus>();
        notifications = std::make_unique<test::FakeNotificationServer>(
            bus->connect(QStringLiteral("notification-server")),
            QStringList{QStringLiteral("body"), QStringLiteral("actions")});
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), pathText(home / "config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), pathText(home / "runtime"));
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(workdir.path());
        // The program opens files through xdg-open; this one only notes its argument.
        std::filesystem::create_directories(home / "bin");
        {
            QFile opener(pathText(home / "bin" / "xdg-open"));
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                             .arg(pathText(opened))
                             .toUtf8());
        }
        std::filesystem::permissions(home / "bin" / "xdg-open", std::filesystem::perms::owner_all);
        environment.insert(QStringLiteral("PATH"),
                           pathText(home / "bin") + u':' + environment.value(QStringLiteral("PATH")));
        for (const char* desktop :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            environment.remove(QLatin1String(desktop));
        }

        xserver = std::make_unique<Child>(QStringLiteral("Xvfb"),
                                          QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                      QStringLiteral("-screen"), QStringLiteral("0"),
                                                      QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                      QStringLiteral("tcp")},
                                          environment);
        ASSERT_TRUE(xserver->process().waitForReadyRead(10000)) << "Xvfb did not start";
        display = u':' + QString::fromLatin1(xserver->process().readLine().trimmed());
        environment.insert(QStringLiteral("DISPLAY"), display);
    }

    // Runs xdotool on the test's display to its end and gives its output; fails the test on an error.
    // Not runProcess: xdotool needs the display's environment.
    QString xdotool(const QStringList& arguments)
    {
        const std::string command = "xdotool " + arguments.join(u' ').toStdString();
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(15000)) {
            tool.kill();
            tool.waitForFinished();
            ADD_FAILURE() << command << ": no end in time";
            return {};
        }
        EXPECT_EQ(tool.exitCode(), 0) << command << ": " << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The visible windows of that exact title. Searched without xdotool's --sync, which gives up with
    // BadWindow when another window goes away during its search.
    QStringList windowsNamed(const QString& title)
    {
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), u'^' + title + u'$'});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The visible window of that exact title, waiting for it to appear; empty when it did not.
    QString windowNamed(const QString& title)
    {
        QStringList found;
        test::waitUntil([&] { return !(found = windowsNamed(title)).isEmpty(); }, 15s);
        return found.value(0);
    }

    void keys(const QString& window, const QStringList& keys)
    {
        QStringList arguments{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                              QStringLiteral("--clearmodifiers")};
        xdotool(arguments + keys);
    }

    void typeInto(const QString& window, const QString& text)
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("type"),
                 QStringLiteral("--delay"), QStringLiteral("5"), text});
    }

    // Presses a row's mnemonic in the main window and answers the file dialog it opens by typing the
    // path into its name box. Without a window manager, a key sent just as an earlier dialog closes
    // can reach the window while it still counts as blocked, so the key is sent again while no dialog
    // has come.
    void pick(const QString& window, const QString& mnemonic, const QString& title, const std::filesystem::path& choice)
    {
        QString dialog;
        for (int attempt = 0; attempt < 3 && dialog.isEmpty(); ++attempt) {
            keys(window, {mnemonic});
            QStringList found;
            test::waitUntil([&] { return !(found = windowsNamed(title)).isEmpty(); }, 3s);
            dialog = found.value(0);
        }
        ASSERT_FALSE(dialog.isEmpty()) << "no dialog " << title.toStdString();
        // An open dialog starts with the name box empty and focused.
        typeInto(dialog, pathText(choice));
        keys(dialog, {QStringLiteral("Return")});
        ASSERT_TRUE(test::waitUntil([&] { return windowsNamed(title).isEmpty(); }))
            << title.toStdString() << " stayed open";
        // Give the program the moment a user would take to unblock its window before the next key.
        QTest::qWait(300);
    }

    // The mean colour of the video's frame at that time, as "r g b" in 0..255.
    std::array<int, 3> colourAt(const std::filesystem::path& video, double seconds)
    {
        const test::ProcessResult ffmpeg = test::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-ss"),
             QString::number(seconds), QStringLiteral("-i"), pathText(video), QStringLiteral("-frames:v"),
             QStringLiteral("1"), QStringLiteral("-vf"), QStringLiteral("scale=1:1"), QStringLiteral("-f"),
             QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")},
            {}, 30s);
        const QByteArray& pixel = ffmpeg.out;
        if (pixel.size() != 3) {
            ADD_FAILURE() << "no frame at " << seconds << " s: " << ffmpeg.err.toStdString();
            return {-1, -1, -1};
        }
        return {static_cast<unsigned char>(pixel[0]), static_cast<unsigned char>(pixel[1]),
                static_cast<unsigned char>(pixel[2])};
    }

    test::TempDir home;
    test::TempDir workdir;
    // Where the stand-in xdg-open notes what it was asked to open.
    std::filesystem::path opened = home / "opened.txt";
    // Puts the text on the display's clipboard, which xclip owns for as long as it runs; null when
    // xclip does not serve it.
    std::unique_ptr<Child> copy(const QString& text)
    {
        auto clipboard = std::make_unique<Child>(
            QStringLiteral("xclip"),
            QStringList{QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
            environment);
        clipboard->process().write(text.toUtf8());
        clipboard->process().waitForBytesWritten(5000);
        clipboard->process().closeWriteChannel();
        const bool served = test::waitUntil([&] {
            QProcess paste;
            paste.setProcessEnvironment(environment);
            paste.start(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            paste.waitForFinished(5000);
            return paste.exitCode() == 0 && QString::fromUtf8(paste.readAllStandardOutput()) == text;
        });
        EXPECT_TRUE(served) << "xclip does not serve the slide data";
        return served ? std::move(clipboard) : nullptr;
    }

    // Made in SetUp, after the check that dbus-daemon is there.
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::FakeNotificationServer> notifications;
    test::SlideServer slides;
    QProcessEnvironment environment;
    std::unique_ptr<Child> xserver;
    QString display;
};

TEST_F(EndToEndTest, ComposesAVideoFromTheWindow)
{
    const auto recording = home / "lecture.m4a";
    test::writeRecording(recording, 4, "m4a");

    const auto clipboard = copy(slides.slideData({{1, 0}, {2, 2000}}));
    ASSERT_TRUE(clipboard);

    Child program(qEnvironmentVariable("TESSALY_BINARY"), {}, environment);
    ASSERT_TRUE(program.process().waitForStarted(10000))
        << "cannot start \"" << qPrintable(qEnvironmentVariable("TESSALY_BINARY"))
        << "\": " << program.process().errorString().toStdString();
    const QString window = windowNamed(QStringLiteral("Tessaly"));
    ASSERT_FALSE(window.isEmpty()) << "the window did not appear";

    // A row's mnemonic presses the button of that row.
    ASSERT_NO_FATAL_FAILURE(
        pick(window, QStringLiteral("alt+w"), QStringLiteral("Choose the working directory"), workdir.path()));
    ASSERT_NO_FATAL_FAILURE(pick(window, QStringLiteral("alt+a"), QStringLiteral("Choose the audio file"), recording));
    keys(window, {QStringLiteral("alt+p")});

    // Typed over, a text that is no bitrate stays as typed, and Start, reached with Return in the box,
    // refuses it in a message before anything is fetched.
    // As with the dialogs (pick), keys sent while the window still counts as blocked by the audio
    // dialog just closed are lost: typed again while no message has come.
    QStringList open;
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        keys(window, {QStringLiteral("alt+b"), QStringLiteral("ctrl+a")});
        typeInto(window, QStringLiteral("1,000"));
        keys(window, {QStringLiteral("Return")});
        refused = test::waitUntil([&] { return (open = windowsNamed(QStringLiteral("Tessaly"))).size() == 2; }, 5s);
    }
    ASSERT_TRUE(refused) << "no message for a bitrate of 1,000";
    EXPECT_EQ(slides.requests(), 0);
    open.removeAll(window);
    keys(open.value(0), {QStringLiteral("Escape")});
    ASSERT_TRUE(test::waitUntil([&] { return windowsNamed(QStringLiteral("Tessaly")).size() == 1; }))
        << "the message stayed open";
    QTest::qWait(300);

    keys(window, {QStringLiteral("alt+b"), QStringLiteral("ctrl+a")});
    typeInto(window, QStringLiteral("300000"));
    keys(window, {QStringLiteral("alt+s")});

    const auto video = workdir / "rendered.mp4";
    const bool announced = test::waitUntil(
        [&] {
            for (const auto& shown : notifications->notifications()) {
                if (shown.summary == QStringLiteral("Video Composing")) {
                    return true;
                }
            }
            return false;
        },
        60s);

    // The finished window, kept for people to look at.
    QTest::qWait(500);
    const QString artefacts = qEnvironmentVariable("TESSALY_ARTEFACT_DIR");
    if (!artefacts.isEmpty()) {
        std::filesystem::create_directories(artefacts.toStdString());
        test::runFfmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                         QStringLiteral("-video_size"), QStringLiteral("640x480"), QStringLiteral("-i"), display,
                         QStringLiteral("-frames:v"), QStringLiteral("1"),
                         artefacts + QStringLiteral("/finished-window.png")});
    }

    // The window opens the video it names, from the keyboard: the desktop's opener is a stand-in
    // that notes what it was asked to open.
    const auto expectVideoOpened = [&] {
        if (std::filesystem::exists(opened)) {
            QFile noted(pathText(opened));
            ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(noted.readAll()).trimmed(),
                      QString::fromUtf8(QUrl::fromLocalFile(pathText(video)).toEncoded()));
        }
    };
    keys(window, {QStringLiteral("alt+o")});
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(opened); }, 10s)) << "the video was not opened";
    ASSERT_NO_FATAL_FAILURE(expectVideoOpened());

    ASSERT_TRUE(announced) << "no notification within a minute";
    const auto shown = notifications->notifications();
    EXPECT_TRUE(shown.back().body.startsWith(QStringLiteral("A video has been composed successfully")))
        << shown.back().body.toStdString();

    // A click on the notification opens the video too, from the program that showed it.
    std::filesystem::remove(opened);
    notifications->click(shown.back().id, QStringLiteral("default"), QStringLiteral("token-of-the-click"));
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(opened); }, 10s)) << "the click opened nothing";
    ASSERT_NO_FATAL_FAILURE(expectVideoOpened());
    ASSERT_TRUE(std::filesystem::exists(video));
    const auto first = colourAt(video, 1.0);
    const auto second = colourAt(video, 3.0);
    EXPECT_GT(first[0], 200);
    EXPECT_LT(first[2], 60);
    EXPECT_LT(second[0], 60);
    EXPECT_GT(second[2], 200);
}

// Quitting while a video is being made asks first; Yes stops the run and the program ends, keeping
// the slide it had and leaving nothing half-made.
TEST_F(EndToEndTest, QuittingDuringARunAsksAndStopsTheRun)
{
    const auto recording = home / "lecture.m4a";
    test::writeRecording(recording, 4, "m4a");
    const auto clipboard = copy(slides.slideData({{1, 0}, {2, 2000}}));
    ASSERT_TRUE(clipboard);
    slides.hold("s2.png");
    auto releaseServer = qScopeGuard([&] { slides.hold({}); });

    Child program(qEnvironmentVariable("TESSALY_BINARY"), {}, environment);
    ASSERT_TRUE(program.process().waitForStarted(10000));
    const QString window = windowNamed(QStringLiteral("Tessaly"));
    ASSERT_FALSE(window.isEmpty()) << "the window did not appear";
    ASSERT_NO_FATAL_FAILURE(
        pick(window, QStringLiteral("alt+w"), QStringLiteral("Choose the working directory"), workdir.path()));
    ASSERT_NO_FATAL_FAILURE(pick(window, QStringLiteral("alt+a"), QStringLiteral("Choose the audio file"), recording));
    keys(window, {QStringLiteral("alt+p")});
    QTest::qWait(300);
    keys(window, {QStringLiteral("alt+s")});
    ASSERT_TRUE(test::waitUntil([&] { return slides.requests() == 2; }, 10s))
        << "the run did not reach the second slide";

    keys(window, {QStringLiteral("ctrl+q")});
    QStringList open;
    ASSERT_TRUE(test::waitUntil([&] { return (open = windowsNamed(QStringLiteral("Tessaly"))).size() == 2; }, 10s))
        << "quitting during a run did not ask";
    open.removeAll(window);
    keys(open.value(0), {QStringLiteral("alt+y")});
    EXPECT_TRUE(program.process().waitForFinished(5000)) << "the program did not end after Yes";
    EXPECT_EQ(program.process().exitCode(), 0);

    EXPECT_TRUE(std::filesystem::exists(workdir / "s1.png"));
    for (const auto& entry : std::filesystem::directory_iterator(workdir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "s1.png" || name == ".tessaly-origins.json") << name << " was left behind";
    }
}

} // namespace
} // namespace tessaly
