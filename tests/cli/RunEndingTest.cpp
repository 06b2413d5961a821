// Every way a `tessaly compose` run can end, at each moment it can end in: what the working folder
// holds after it, and after the next run there. Only complete slides, complete videos with their
// chapter files and the record of origins may stay; files of a killed run may stay only until the next
// run in the folder.

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "CliFixtures.h"
#include "support/Files.h"
#include "support/TempDir.h"

extern char** environ;

using namespace tessaly::test;
using namespace std::chrono_literals;

namespace {

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// A child process whose end is seen as the shell sees it: 128 + the signal that killed it, or its exit
// status. Standard output and error go to files.
class Child {
public:
    Child(const QStringList& command, const std::filesystem::path& output)
    {
        std::vector<std::string> words;
        for (const QString& word : command) {
            words.push_back(word.toStdString());
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (output / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (output / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Whatever the test runner ignores, the program starts as from a terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            sigaddset(&defaults, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int spawned = posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(spawned, 0) << "cannot start " << words[0];
        if (spawned != 0) {
            pid_ = -1;
        }
        err_ = output / "err";
        out_ = output / "out";
    }
    ~Child()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int number) const { EXPECT_EQ(::kill(pid_, number), 0); }
    bool running() const
    {
        siginfo_t info{};
        return pid_ > 0 && !status_ && ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // The status as a shell gives it; -1 when the child has not ended within the time.
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && !status_) {
            int raw = 0;
            const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
            if (ended == pid_) {
                status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            } else if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return status_.value_or(-1);
    }
    QString err() const { return QString::fromStdString(readBytes(err_)); }
    QString out() const { return QString::fromStdString(readBytes(out_)); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path err_;
    std::filesystem::path out_;
};

enum class Moment { Start, Download, Render };

// How the run is set up to end.
enum class Setup {
    Normal,
    RecordingTooShort, // refused before anything is downloaded
    TicketExpired, // the server refuses every slide
    DamagedSlide, // the second slide is a PNG whose pixels are garbage
    FileSizeLimit, // writes fail as on a full disk
};

struct Ending {
    const char* name;
    Moment moment;
    Setup setup;
    std::vector<int> sent; // signals sent at the moment, one right after the other
    int status; // as a shell shows it
    const char* message; // on standard error; empty for none asked
    bool killed = false; // the program had no chance to clean up: the next run must
    int nextStatus = 0; // of the run after it, with the same slides
};

// Whether a name is one of our temporary files or a companion of one.
bool temporary(const QString& name)
{
    return name.startsWith(QLatin1String(".tessaly-render-")) || name.contains(QLatin1String(".tessaly-part-"));
}

class RunEndingTest : public ::testing::TestWithParam<Ending> {
protected:
    static void SetUpTestSuite()
    {
        media_ = new TempDir;
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", str(*media_ / "talk.m4a")});
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", str(*media_ / "short.m4a")});
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }

    static std::filesystem::path longRecording() { return longRecordingIn(media_->path()); }

    static std::string damagedPng()
    {
        std::string png = pngImage(320, 240, 0x40d040);
        for (std::size_t i = 60; i + 12 < png.size(); ++i) {
            png[i] = char(png[i] ^ 0x55);
        }
        return png;
    }

    // The slides' file names: slow ones when the run is to be caught downloading.
    static QString slideTemplate(const Ending& ending)
    {
        if (ending.setup == Setup::DamagedSlide) {
            return QStringLiteral("bad{0}.png");
        }
        if (ending.setup == Setup::FileSizeLimit && ending.moment == Moment::Download) {
            return QStringLiteral("big{0}.png");
        }
        return ending.moment == Moment::Download ? QStringLiteral("slow{0}.png") : QStringLiteral("s{0}.png");
    }

    QStringList composeArgs(const Ending& ending, const std::filesystem::path& recording) const
    {
        const QJsonObject stream{
            {"SlideImageFileNameTemplate", slideTemplate(ending)},
            {"Slides", QJsonArray{QJsonObject{{"Number", 1}, {"Time", 0}}, QJsonObject{{"Number", 2}, {"Time", 2000}}}},
            {"SlideBaseUrl", server_.baseUrl()},
            {"SlidePlaybackTicketId", ending.setup == Setup::TicketExpired ? "expired" : SlideServer::kTicket},
        };
        writeBytes(inputs_ / "stream.json", QJsonDocument(stream).toJson());
        return {str(tessalyBinary()), "compose",   "--slides",          str(inputs_ / "stream.json"), "--audio",
                str(recording),       "--workdir", str(workdir_.path())};
    }

    static std::filesystem::path recordingFor(const Ending& ending)
    {
        if (ending.setup == Setup::RecordingTooShort) {
            return *media_ / "short.m4a";
        }
        return ending.moment == Moment::Render && ending.setup != Setup::DamagedSlide ? longRecording()
                                                                                      : *media_ / "talk.m4a";
    }

    // Waits until the folder shows the run at the moment: a download's partial file, or the video
    // being rendered with its sound's scratch file. False when the run ended first or took too long.
    bool reached(Moment moment, const Child& child) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && child.running()) {
            const QStringList names = filesIn(workdir_.path());
            const bool partial = !names.filter(QLatin1String(".tessaly-part-")).isEmpty();
            const bool video = !names.filter(QRegularExpression(R"(^\.tessaly-render-\w{6}\.mp4$)")).isEmpty();
            const bool sound = !names.filter(QLatin1String(".sound.m4a")).isEmpty();
            if (moment == Moment::Download ? partial : video && sound) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // What may stay in the folder: whole slides, as served; videos that decode, each with its chapter
    // file (and its slides' text); the record of origins. Returns the names of the files of the run that may only stay
    // until the next run (temporary ones), failing on anything else.
    QStringList checkFolder(const char* when) const
    {
        QStringList temporaries;
        const QStringList names = filesIn(workdir_.path());
        for (const QString& name : names) {
            const std::filesystem::path path = workdir_ / name.toStdString();
            const auto served = images_.find(name.toStdString());
            if (served != images_.end()) {
                EXPECT_EQ(readBytes(path), served->second)
                    << when << ": a slide that is not whole: " << name.toStdString();
            } else if (name.startsWith(QLatin1String("rendered")) && name.endsWith(QLatin1String(".mp4"))) {
                EXPECT_EQ(ffmpegDecodeErrors(path), "") << when << ": " << name.toStdString();
                const QString chapters = name.chopped(4) + QStringLiteral(".chapters.vtt");
                EXPECT_TRUE(names.contains(chapters)) << when << ": " << name.toStdString() << " without its chapters";
            } else if (name.startsWith(QLatin1String("rendered")) && name.endsWith(QLatin1String(".chapters.vtt"))) {
                EXPECT_TRUE(names.contains(name.chopped(13) + QStringLiteral(".mp4")))
                    << when << ": " << name.toStdString();
            } else if (name.startsWith(QLatin1String("rendered")) && name.endsWith(QLatin1String(".slides.txt"))) {
                EXPECT_TRUE(names.contains(name.chopped(11) + QStringLiteral(".mp4")))
                    << when << ": " << name.toStdString();
            } else if (temporary(name)) {
                temporaries << name;
            } else {
                EXPECT_EQ(name, QStringLiteral(".tessaly-origins.json")) << when << ": an unexpected file";
            }
        }
        return temporaries;
    }

    static TempDir* media_;
    TempDir workdir_;
    TempDir inputs_;
    const std::map<std::string, std::string> images_{
        {"s1.png", pngImage(320, 240, 0xd04040)},
        {"s2.png", pngImage(320, 240, 0x40d040)},
        {"slow1.png", pngImage(320, 240, 0xd04040)},
        {"slow2.png", pngImage(320, 240, 0x4040d0)},
        {"bad1.png", pngImage(320, 240, 0xd04040)},
        {"bad2.png", damagedPng()},
        // More than the file-size limit below, which standard error, a file here, must stay within.
        {"big1.png", pngImage(2000, 1500, 0xd04040)},
        {"big2.png", pngImage(2000, 1500, 0x4040d0)},
    };
    SlideServer server_{images_};
};

TempDir* RunEndingTest::media_ = nullptr;

TEST_P(RunEndingTest, LeavesOnlyFinishedFilesAndTheNextRunRemovesTheRest)
{
    const Ending& ending = GetParam();
    QStringList command = composeArgs(ending, recordingFor(ending));
    if (ending.setup == Setup::FileSizeLimit) {
        // A file-size limit fails writes with EFBIG as a full disk fails them with ENOSPC; SIGXFSZ is
        // ignored so that the write error reaches the program instead of killing it. A slide is larger
        // than the first limit, the sound's scratch file than the second.
        const char* limit = ending.moment == Moment::Download ? "--fsize=4000" : "--fsize=200000";
        command = QStringList{"bash", "-c", QStringLiteral("trap '' XFSZ; exec prlimit %1 \"$@\"").arg(limit), "bash"} +
                  command;
    }
    std::optional<Child> child;
    child.emplace(command, inputs_.path());
    if (!ending.sent.empty()) {
        ASSERT_TRUE(reached(ending.moment, *child)) << filesIn(workdir_.path()).join(' ').toStdString() << "\n"
                                                    << child->err().toStdString();
        for (const int signal : ending.sent) {
            child->signal(signal);
        }
    }
    EXPECT_EQ(child->wait(30s), ending.status) << child->err().toStdString();
    EXPECT_TRUE(child->err().contains(QLatin1String(ending.message))) << child->err().toStdString();
    if (ending.status != 0) {
        EXPECT_EQ(child->out(), QString());
    }

    const QStringList left = checkFolder("after it");
    if (ending.killed) {
        EXPECT_FALSE(left.isEmpty()) << "a killed run left nothing for the next one to remove";
    } else {
        EXPECT_EQ(left.join(' ').toStdString(), "") << child->err().toStdString();
    }

    // The next run, in the same folder with the same slides, runs to its end.
    Ending next = ending;
    next.setup = ending.setup == Setup::DamagedSlide ? Setup::DamagedSlide : Setup::Normal;
    child.emplace(composeArgs(next, *media_ / "talk.m4a"), inputs_.path());
    EXPECT_EQ(child->wait(30s), ending.nextStatus) << child->err().toStdString();
    EXPECT_EQ(checkFolder("after the next run").join(' ').toStdString(), "");
    for (const QString& name : left) {
        EXPECT_FALSE(std::filesystem::exists(workdir_ / name.toStdString())) << name.toStdString();
    }
}

constexpr const char* kStopped = "stopped; the unfinished files were removed";

INSTANTIATE_TEST_SUITE_P(
    Ways, RunEndingTest,
    ::testing::Values(
        Ending{"Finish", Moment::Start, Setup::Normal, {}, 0, "Chapters: "},
        Ending{"Refusal", Moment::Start, Setup::RecordingTooShort, {}, 2, "Audio is not long enough"},
        Ending{"FailureDownloading", Moment::Download, Setup::TicketExpired, {}, 1, "Error downloading slides"},
        Ending{"FailureRendering", Moment::Render, Setup::DamagedSlide, {}, 1, "Error rendering video", false, 1},
        Ending{"DiskFullDownloading", Moment::Download, Setup::FileSizeLimit, {}, 1, "File too large"},
        Ending{"DiskFullRendering", Moment::Render, Setup::FileSizeLimit, {}, 1, "File too large"},
        Ending{"InterruptDownloading", Moment::Download, Setup::Normal, {SIGINT}, 130, kStopped},
        Ending{"InterruptRendering", Moment::Render, Setup::Normal, {SIGINT}, 130, kStopped},
        Ending{"DoubleInterruptDownloading", Moment::Download, Setup::Normal, {SIGINT, SIGINT}, 130, ""},
        Ending{"DoubleInterruptRendering", Moment::Render, Setup::Normal, {SIGINT, SIGINT}, 130, ""},
        Ending{"HangUpDownloading", Moment::Download, Setup::Normal, {SIGHUP}, 129, kStopped},
        Ending{"HangUpRendering", Moment::Render, Setup::Normal, {SIGHUP}, 129, kStopped},
        Ending{"TerminateDownloading", Moment::Download, Setup::Normal, {SIGTERM}, 143, kStopped},
        Ending{"TerminateRendering", Moment::Render, Setup::Normal, {SIGTERM}, 143, kStopped},
        Ending{"KillDownloading", Moment::Download, Setup::Normal, {SIGKILL}, 137, "", true},
        Ending{"KillRendering", Moment::Render, Setup::Normal, {SIGKILL}, 137, "", true}),
    [](const auto& generated) { return std::string(generated.param.name); });

} // namespace
