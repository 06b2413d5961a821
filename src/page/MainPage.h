#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "compose/ComposeRun.h"
#include "compose/VideoComposer.h"
#include "page/SlideDataInput.h"
#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"
#include "slides/Slide.h"
#include "slides/SlideDownloader.h"

namespace Ui {
class MainPage;
} // namespace Ui

namespace tessaly {

// The application's only page and the controller of the whole job: it holds the job's inputs (working
// folder, bitrate, slide data, recording and its duration), lets the user choose them, and runs the
// download and the render when Start is clicked. Its form is MainPage.ui. Everything here runs on the
// UI thread.
class MainPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t DEFAULT_BITRATE = kDefaultBitrate;
    static inline const QString LAST_BITRATE_KEY = QStringLiteral("LAST_BITRATE");
    // Whether the slides' text is read ("true"/"false"), and in which languages (as typed; empty for
    // the default ones).
    static inline const QString SLIDE_TEXT_KEY = QStringLiteral("SLIDE_TEXT");
    static inline const QString SLIDE_TEXT_LANGUAGES_KEY = QStringLiteral("SLIDE_TEXT_LANGUAGES");

    explicit MainPage(QWidget* parent = nullptr);
    ~MainPage() override;

    // A message, and the facts that go with it: the message's own words stay as they are and the
    // facts ("The recording lasts 0:10; the last slide starts at 0:55.") are shown beneath them.
    struct Message {
        QString text;
        QString detail;
    };

    // Shows one message at a time, in the order asked for, and completes when the user has closed it.
    // owner: the window the message is centred on, if any. Every message the page shows is a problem
    // the user has to act on, so it carries the warning icon.
    static QCoro::Task<> NotifyUser(QString message, QPointer<QWidget> owner = {}, QString detail = {});

    // The handlers the form's controls are connected to. The click handlers are started and left to
    // run (their tasks may be dropped); each reports its own failures and never fails itself.
    QCoro::Task<> WorkdirBtn_Click();
    QCoro::Task<> AudioBtn_Click();
    QCoro::Task<> LoadHarBtn_Click();
    QCoro::Task<> OpenSlidesBtn_Click();
    QCoro::Task<> StartBtn_Click();
    QCoro::Task<> OpenVideoBtn_Click();
    QCoro::Task<> ShowVideoBtn_Click();

    void IncreaseSlideProgress();

    // Whether a job is running, and asks it to stop (Stop and Escape do this): it ends within a moment,
    // leaving the complete slides and removing what it had not finished.
    bool isRunning() const { return m_runStop != nullptr; }
    void stopRun();

    // The downloader's attempt limits; the product keeps the defaults, tests shorten them.
    void setDownloadLimits(DownloadLimits limits) { m_downloadLimits = limits; }

signals:
    // A recording's length has been read, or reading it failed; Start waits for it.
    void recordingMeasured();
    // A job has ended, however it ended.
    void runEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // A file or text dropped onto the page does what its button does, and only while the button may
    // be pressed: not during a run.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Restores the remembered bitrate; runs once the form is set up.
    void Page_Loaded();
    void BitrateTxt_TextChanged();
    // What choosing a recording and loading slide data do once the file or text is there, whether
    // it was picked, pasted or dropped onto the page; each reports its own failures.
    QCoro::Task<> useRecording(LocalFile file);
    // where: how the failure message names the source; the file, or the clipboard, when empty.
    QCoro::Task<> loadSlideData(SlideDataSource source, QString where = {});

    // Takes a folder as the working directory, whether picked or dropped; IOError when it is none.
    void useWorkdir(const std::filesystem::path& folder);
    void showDropTarget(bool shown);
    void fitHeightToTexts();
    void setInputsEnabled(bool enabled);
    // Takes the last run's status, bars and video off the page once an input has changed.
    // The languages typed for the slides' text, spaces left out; empty for the default ones.
    QString slideTextLanguages() const;
    void clearOutcome();
    void showHandlerFailure(const QString& message);
    // The error row, shown only while it holds an error.
    void showError(const QString& error);
    // `source` says where the slide data came from: "from the clipboard", "in FILE".
    QCoro::Task<> reportSlideDataFailure(QString failure, QString source);
    // The first reason the inputs cannot start a job, in the order the rows are shown; none when they can.
    std::optional<Message> startRefusal() const;
    void showRunStarting();
    ComposeRunEvents runEvents();
    void showRunEnded(const ComposeRunResult& result);
    void showVideo(const LocalFile& file);

    std::unique_ptr<Ui::MainPage> m_ui;
    // The form's own least height, before any text wraps.
    int m_leastHeight = 0;
    // The job's inputs and the download counter.
    std::optional<WorkingFolder> m_workdir;
    // As typed; none while the box's text is not a bitrate, which Start then refuses.
    std::optional<std::uint32_t> m_bitrate = DEFAULT_BITRATE;
    std::optional<QJsonObject> m_slideStream;
    std::optional<SlideList> m_slides;
    std::optional<LocalFile> m_audioFile;
    TimeSpan m_duration{0};
    // Counts the recordings chosen, so that only the last choice's length is taken when an earlier,
    // slower one is still being read; and whether a length is being read now.
    std::uint64_t m_recordingChoice = 0;
    bool m_measuring = false;
    // The choice m_audioFile came from.
    std::uint64_t m_audioChoice = 0;
    std::int32_t m_downloadedSlideCount = 0;
    // The video of the last finished run, which the video row shows and opens.
    std::optional<LocalFile> m_video;

    DownloadLimits m_downloadLimits;
    // The context of the progress the downloader and the composer post from their own threads: shared
    // with their callbacks, which may outlive the page by a moment, and deleted on the UI thread.
    std::shared_ptr<QObject> m_progressContext;
    // The running job's own stop request, none while idle; also asked for when the page goes away,
    // so no half-written video is left behind. Each job has its own, since a stopped source stays
    // stopped.
    std::shared_ptr<std::stop_source> m_runStop;

    // The page tests set inputs directly to reach every check.
    friend class MainPageTest;
};

} // namespace tessaly
