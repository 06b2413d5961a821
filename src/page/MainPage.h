#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include "compose/ComposeRun.h"
#include "compose/VideoComposer.h"
#include "page/SlideDataInput.h"
#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"
#include "platform/ui/MarkupLoader.h"
#include "platform/ui/Page.h"
#include "slides/Slide.h"
#include "slides/SlideDownloader.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tessaly {

class Dispatcher;

// The application's only page and the controller of the whole job: it holds the job's inputs (working
// folder, bitrate, slide data, recording and its duration), lets the user choose them, and runs the
// download and the render when Start is clicked. Everything here runs on the UI thread.
class MainPage : public Page, public IComponentConnector {
    Q_OBJECT
public:
    static constexpr std::uint32_t DEFAULT_BITRATE = kDefaultBitrate;
    static inline const QString LAST_BITRATE_KEY = QStringLiteral("LAST_BITRATE");
    static constexpr std::int32_t MAX_SLIDE_DOWNLOAD_RETRY = kMaxSlideDownloadAttempts;

    explicit MainPage(QWidget* parent = nullptr);
    ~MainPage() override;

    void InitializeComponent();
    void Connect(int connectionId, QObject* target) override;

    // Shows one message at a time, in the order asked for, and completes when the user has closed it.
    // owner: the window the message is centred on, if any.
    static QCoro::Task<> NotifyUser(QString message, QPointer<QWidget> owner = {});

    // The handlers the markup's controls are connected to. The click handlers are started and left
    // to run (their tasks may be dropped); each reports its own failures and never fails itself.
    void Page_Loaded();
    void BitrateTxt_TextChanged();
    QCoro::Task<> WorkdirBtn_Click();
    QCoro::Task<> AudioBtn_Click();
    QCoro::Task<> LoadHarBtn_Click();
    QCoro::Task<> OpenSlidesBtn_Click();
    // What choosing a recording and loading slide data do once the file or text is there, whether
    // it was picked, pasted or dropped onto the page; each reports its own failures.
    QCoro::Task<> UseRecordingAsync(StorageFile file);
    QCoro::Task<> LoadSlideDataAsync(SlideDataSource source);
    QCoro::Task<> StartBtn_Click();
    QCoro::Task<> OpenVideoBtn_Click();
    QCoro::Task<> ShowVideoBtn_Click();

    void IncreaseSlideProgress();

    // The downloader's attempt limits; the product keeps the defaults, tests shorten them.
    void setDownloadLimits(DownloadLimits limits) { downloadLimits_ = limits; }

private:
    void setInputsEnabled(bool enabled);
    void showHandlerFailure(const QString& message);
    QCoro::Task<> reportSlideDataFailure(QString failure);
    // The first reason the inputs cannot start a job, in the order the rows are shown; none when they can.
    std::optional<QString> startRefusal() const;
    void showRunStarting();
    ComposeRunEvents runEvents();
    void showRunEnded(const ComposeRunResult& result);
    void showVideo(const StorageFile& file);

    // The page's state: the job's inputs, the download counter and the connected controls.
    std::optional<StorageFolder> workdir;
    // As typed; none while the box's text is not a bitrate, which Start then refuses.
    std::optional<std::uint32_t> bitrate;
    std::optional<QJsonObject> slideStream;
    std::optional<SlideList> slides;
    std::optional<StorageFile> audioFile;
    TimeSpan duration{0};
    std::int32_t downloadedSlideCount = 0;
    QPushButton* startBtn = nullptr;
    QProgressBar* slideProgress = nullptr;
    QProgressBar* videoProgress = nullptr;
    QLabel* progressTxt = nullptr;
    QLabel* errorTxt = nullptr;
    QLineEdit* bitrateTxt = nullptr;
    QLabel* durationTxt = nullptr;
    QLabel* audioFileTxt = nullptr;
    QLabel* slideCountTxt = nullptr;
    QLabel* workdirTxt = nullptr;
    QPushButton* workdirBtn = nullptr;
    QPushButton* loadHarBtn = nullptr;
    QPushButton* audioBtn = nullptr;
    QPushButton* openSlidesBtn = nullptr;
    QLabel* videoTxt = nullptr;
    QPushButton* openVideoBtn = nullptr;
    QPushButton* showVideoBtn = nullptr;
    // The video of the last finished run, which the video row shows and opens.
    std::optional<StorageFile> video;
    bool _contentLoaded = false;

    DownloadLimits downloadLimits_{.maxAttempts = MAX_SLIDE_DOWNLOAD_RETRY};
    // Shared with the progress callbacks of the downloader and the composer, which post from their
    // own threads and may outlive the page by a moment.
    std::shared_ptr<Dispatcher> dispatcher_;
    // Stops a running job when the page goes away, so no half-written video is left behind.
    std::stop_source stop_;

    // The page tests set inputs directly to reach every check.
    friend class MainPageTest;
};

} // namespace tessaly
