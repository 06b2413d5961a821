#include "page/MainPage.h"

#include <algorithm>
#include <exception>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

#include "compose/VideoComposer.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "page/SlideDataInput.h"
#include "page/TimeSpanText.h"
#include "platform/core/BitrateText.h"
#include "platform/core/Error.h"
#include "platform/core/LocalSettings.h"
#include "platform/notifications/ToastNotification.h"
#include "platform/ui/ApplicationView.h"
#include "platform/ui/AsyncSemaphore.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ContentDialog.h"
#include "platform/ui/Dispatcher.h"
#include "platform/ui/Pickers.h"
#include "slides/SlideSchedule.h"

// The markup is a resource of this static library; the linker keeps it only when it is named.
static void initMainPageResources()
{
    Q_INIT_RESOURCE(MainPage);
}

namespace tessaly {

namespace {

const QString kMarkup = QStringLiteral(":/MainPage.ui");

// One set for the whole program, made on first use in this order.
struct SharedMembers {
    FolderPicker workdirPicker;
    FileOpenPicker audioPicker;
    FileOpenPicker slideDataPicker;
    AsyncSemaphore notifyLock{1, 1};
    ToastNotifier toastNotifier = ToastNotificationManager::CreateToastNotifier();
};

SharedMembers& shared()
{
    static SharedMembers members;
    return members;
}

void showToast(FinishStatusToastType type)
{
    shared().toastNotifier.Show(GetNotificationWithMessage(type));
}

template <typename Control>
Control* controlOf(int connectionId, QObject* target)
{
    auto* control = qobject_cast<Control*>(target);
    if (control == nullptr) {
        throw FormatError(QStringLiteral("markup %1: element %2 (\"%3\") is a %4, not a %5")
                              .arg(kMarkup)
                              .arg(connectionId)
                              .arg(target->objectName(), QLatin1String(target->metaObject()->className()),
                                   QLatin1String(Control::staticMetaObject.className())));
    }
    return control;
}

// A text block's accessible name is the words beside it ("Working folder"), which screen readers
// read instead of the text itself; so the description carries what the block shows, and the markup's
// own description while it shows nothing.
constexpr const char* kEmptyDescription = "emptyAccessibleDescription";

void rememberEmptyDescription(QLabel* label)
{
    label->setProperty(kEmptyDescription, label->accessibleDescription());
}

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleDescription(text.isEmpty() ? label->property(kEmptyDescription).toString() : text);
}

} // namespace

MainPage::MainPage(QWidget* parent)
    : Page(parent), bitrate(DEFAULT_BITRATE),
      dispatcher_(new Dispatcher, [](Dispatcher* dispatcher) { dispatcher->deleteLater(); })
{
    InitializeComponent();
    // A drop does what its button does, and only while the button may be pressed: not during a run.
    new DropInput(this, {[this](StorageFile file) {
                             if (audioBtn->isEnabled()) {
                                 UseRecordingAsync(std::move(file));
                             }
                         },
                         [this](SlideDataSource data) {
                             if (loadHarBtn->isEnabled()) {
                                 LoadSlideDataAsync(std::move(data));
                             }
                         }});
}

MainPage::~MainPage()
{
    stop_.request_stop();
}

void MainPage::InitializeComponent()
{
    if (_contentLoaded) {
        return;
    }
    _contentLoaded = true;
    initMainPageResources();
    loadComponent(*this, kMarkup, *this);
}

void MainPage::Connect(int connectionId, QObject* target)
{
    switch (connectionId) {
    case 1:
        connect(controlOf<Page>(connectionId, target), &Page::Loaded, this, &MainPage::Page_Loaded);
        break;
    case 2:
        startBtn = controlOf<QPushButton>(connectionId, target);
        connect(startBtn, &QPushButton::clicked, this, [this] { StartBtn_Click(); });
        break;
    case 3:
        slideProgress = controlOf<QProgressBar>(connectionId, target);
        break;
    case 4:
        videoProgress = controlOf<QProgressBar>(connectionId, target);
        break;
    case 5:
        progressTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(progressTxt);
        break;
    case 6:
        errorTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(errorTxt);
        break;
    case 7:
        bitrateTxt = controlOf<QLineEdit>(connectionId, target);
        connect(bitrateTxt, &QLineEdit::textChanged, this, &MainPage::BitrateTxt_TextChanged);
        break;
    case 8:
        durationTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(durationTxt);
        break;
    case 9:
        audioFileTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(audioFileTxt);
        break;
    case 10:
        slideCountTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(slideCountTxt);
        break;
    case 11:
        workdirTxt = controlOf<QLabel>(connectionId, target);
        rememberEmptyDescription(workdirTxt);
        break;
    case 12:
        workdirBtn = controlOf<QPushButton>(connectionId, target);
        connect(workdirBtn, &QPushButton::clicked, this, [this] { WorkdirBtn_Click(); });
        break;
    case 13:
        loadHarBtn = controlOf<QPushButton>(connectionId, target);
        connect(loadHarBtn, &QPushButton::clicked, this, [this] { LoadHarBtn_Click(); });
        break;
    case 14:
        audioBtn = controlOf<QPushButton>(connectionId, target);
        connect(audioBtn, &QPushButton::clicked, this, [this] { AudioBtn_Click(); });
        break;
    case 19:
        openSlidesBtn = controlOf<QPushButton>(connectionId, target);
        connect(openSlidesBtn, &QPushButton::clicked, this, [this] { OpenSlidesBtn_Click(); });
        break;
    default:
        break;
    }
    _contentLoaded = true;
}

QCoro::Task<> MainPage::NotifyUser(QString message, QPointer<QWidget> owner)
{
    AsyncSemaphore& lock = shared().notifyLock;
    co_await lock.WaitAsync();
    // Given back however the dialog ends, so a failed message cannot block the ones after it.
    SemaphoreLease lease(lock);
    ContentDialog dialog(std::move(message), std::move(owner));
    co_await dialog.ShowAsync();
}

void MainPage::Page_Loaded()
{
    ApplicationView::setPreferredLaunchViewSize(QSize(640, 480));
    ApplicationView::setPreferredLaunchWindowingMode(ApplicationViewWindowingMode::PreferredLaunchViewSize);
    // The first load happens while the window is first shown, so the size applies at once.
    ApplicationView::applyLaunchSize(window());
    shared().workdirPicker.FileTypeFilter.push_back(QStringLiteral("*"));
    // A recording is an audio file or a video with sound; offering only .mp4 would hide most lectures'
    // audio recordings.
    for (const char* type : {".mp4", ".m4a", ".aac", ".mp3", ".wav", ".flac", ".ogg", ".opus", ".mkv", ".webm", ".mov"}) {
        shared().audioPicker.FileTypeFilter.push_back(QString::fromLatin1(type));
    }
    // Slide data saved from a player or a browser: a JSON document, a network log, or whatever a
    // save dialog named it.
    shared().slideDataPicker.FileTypeFilter.push_back(QStringLiteral("*"));
    const std::optional<SettingValue> remembered = LocalSettings::Current().lookup(LAST_BITRATE_KEY);
    if (remembered && std::holds_alternative<std::uint32_t>(*remembered)) {
        bitrateTxt->setText(QString::number(std::get<std::uint32_t>(*remembered)));
    }
}

void MainPage::BitrateTxt_TextChanged()
{
    const std::optional<std::uint32_t> parsed = parseBitrate(bitrateTxt->text());
    bitrate = parsed.value_or(0);
    if (!parsed) {
        // Changing the text runs this handler again, which then sets the bitrate to the default.
        bitrateTxt->setText(QString::number(DEFAULT_BITRATE));
    }
}

void MainPage::showHandlerFailure(const QString& message)
{
    // A click handler has nobody to hand its failure to, so it goes to the page's error text, where
    // the user sees it and can copy it.
    showText(errorTxt, message);
}

QCoro::Task<> MainPage::WorkdirBtn_Click()
{
    QPointer<MainPage> self(this);
    try {
        std::optional<StorageFolder> folder = co_await shared().workdirPicker.PickSingleFolderAsync(window());
        if (!self || !folder) {
            co_return;
        }
        workdir = *folder;
        showText(workdirTxt, folder->Path());
    } catch (const std::exception& e) {
        if (self) {
            showHandlerFailure(QStringLiteral("Cannot use the chosen folder: ") + describeError(e));
        }
    }
}

QCoro::Task<> MainPage::AudioBtn_Click()
{
    QPointer<MainPage> self(this);
    std::optional<StorageFile> file;
    try {
        file = co_await shared().audioPicker.PickSingleFileAsync(window());
    } catch (const std::exception& e) {
        if (self) {
            showHandlerFailure(QStringLiteral("Cannot use the chosen recording: ") + describeError(e));
        }
        co_return;
    }
    if (self && file) {
        co_await UseRecordingAsync(*file);
    }
}

QCoro::Task<> MainPage::UseRecordingAsync(StorageFile chosen)
{
    QPointer<MainPage> self(this);
    std::optional<QString> failure;
    try {
        const MusicProperties properties = co_await chosen.GetMusicPropertiesAsync();
        if (!self) {
            co_return;
        }
        if (properties.Duration == TimeSpan::zero()) {
            co_await NotifyUser(QStringLiteral("Invalid audio file"), window());
            co_return;
        }
        showText(audioFileTxt, chosen.Path());
        showText(durationTxt, formatTimeSpan(properties.Duration));
        audioFile = chosen;
        duration = properties.Duration;
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure && self) {
        showHandlerFailure(QStringLiteral("Cannot use the chosen recording: ") + *failure);
    }
}

QCoro::Task<> MainPage::LoadHarBtn_Click()
{
    QPointer<MainPage> self(this);
    QString text;
    std::optional<QString> failure;
    try {
        text = co_await Clipboard::GetContent().GetTextAsync();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        co_await reportSlideDataFailure(*failure);
    } else {
        co_await LoadSlideDataAsync(text.toUtf8());
    }
}

QCoro::Task<> MainPage::OpenSlidesBtn_Click()
{
    QPointer<MainPage> self(this);
    std::optional<StorageFile> file;
    std::optional<QString> failure;
    try {
        file = co_await shared().slideDataPicker.PickSingleFileAsync(window());
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        co_await reportSlideDataFailure(*failure);
    } else if (file) {
        co_await LoadSlideDataAsync(file->path());
    }
}

QCoro::Task<> MainPage::LoadSlideDataAsync(SlideDataSource source)
{
    QPointer<MainPage> self(this);
    std::optional<QString> failure;
    try {
        const std::optional<FoundSlideStream> found = co_await findSlideStreamAsync(std::move(source), window());
        if (!self || !found) {
            co_return;
        }
        SlideList list = readSlides(found->stream);
        // Both are replaced together: a stream whose slides failed to read must not be paired with
        // the slides of an earlier stream, whose images it would fetch under the new address.
        slideStream = found->stream;
        slides = std::move(list);
        showText(slideCountTxt, slideCountText(*found));
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure && self) {
        co_await reportSlideDataFailure(*failure);
    }
}

QCoro::Task<> MainPage::reportSlideDataFailure(QString failure)
{
    QPointer<MainPage> self(this);
    std::optional<QString> unshown;
    try {
        co_await NotifyUser(QStringLiteral("Cannot get slide data because: ") + failure, window());
    } catch (const std::exception& e) {
        unshown = describeError(e);
    }
    if (unshown && self) {
        showHandlerFailure(QStringLiteral("Cannot get slide data because: %1 (and the message could not be shown: %2)").arg(failure, *unshown));
    }
}

void MainPage::setInputsEnabled(bool enabled)
{
    startBtn->setEnabled(enabled);
    bitrateTxt->setEnabled(enabled);
    audioBtn->setEnabled(enabled);
    loadHarBtn->setEnabled(enabled);
    if (openSlidesBtn != nullptr) {
        openSlidesBtn->setEnabled(enabled);
    }
    workdirBtn->setEnabled(enabled);
}

QCoro::Task<> MainPage::StartBtn_Click()
{
    QPointer<MainPage> self(this);
    std::optional<QString> unexpected;
    try {
        std::optional<QString> refusal;
        if (!workdir) {
            refusal = QStringLiteral("Working directory is not set");
        } else if (!slides || !slideStream) {
            refusal = QStringLiteral("Slide data is not set");
        } else if (!audioFile) {
            refusal = QStringLiteral("Audio file is not set");
        } else if (bitrate == 0) {
            refusal = QStringLiteral("Bad bitrate value");
        }
        if (refusal) {
            co_await NotifyUser(*refusal, window());
            co_return;
        }

        LocalSettings::Current().insert(LAST_BITRATE_KEY, bitrate);

        downloadedSlideCount = 0;
        videoProgress->setValue(0);
        slideProgress->setValue(0);
        showText(progressTxt, QStringLiteral("Downloading slides"));
        showText(errorTxt, QString());
        setInputsEnabled(false);

        std::exception_ptr failure;
        try {
            co_await DownloadSlidesAsync();
        } catch (...) {
            failure = std::current_exception();
            if (self) {
                showText(progressTxt, QStringLiteral("Error downloading slides (slide data expired?)"));
            }
        }
        if (!self) {
            co_return;
        }
        if (!failure) {
            showText(progressTxt, QStringLiteral("Rendering video"));
            try {
                co_await ComposeVideoAsync();
            } catch (...) {
                failure = std::current_exception();
                if (self) {
                    showText(progressTxt, QStringLiteral("Error rendering video (wrong file selected?)"));
                }
            }
            if (!self) {
                co_return;
            }
        }

        if (!failure) {
            setInputsEnabled(true);
            showText(progressTxt, QStringLiteral("Done"));
            showToast(FinishStatusToastType::Success);
            co_return;
        }
        auto enableAgain = qScopeGuard([this] { setInputsEnabled(true); });
        showText(errorTxt, describeError(failure));
        showToast(FinishStatusToastType::Error);
    } catch (const std::exception& e) {
        unexpected = describeError(e);
    }
    if (unexpected && self) {
        // Reached by failures outside the two phases (storing the bitrate, a message, the
        // notification); the inputs must not stay locked after any of them.
        setInputsEnabled(true);
        const QString shown = errorTxt->text().isEmpty() ? *unexpected : errorTxt->text() + u'\n' + *unexpected;
        showText(errorTxt, shown);
    }
}

QCoro::Task<> MainPage::DownloadSlidesAsync()
{
    SlideDownloader downloader(downloadLimits_);
    std::weak_ptr<Dispatcher> dispatcher = dispatcher_;
    QPointer<MainPage> self(this);
    // Runs on the downloader's threads: it only posts, and the posted handler finds out on the UI
    // thread whether the page is still there.
    auto onSlideCounted = [dispatcher, self] {
        if (auto target = dispatcher.lock()) {
            target->RunIdleAsync([self] {
                if (self) {
                    self->IncreaseSlideProgress();
                }
            });
        }
    };
    auto download = downloader.DownloadAsync(*slides, *slideStream, *workdir, std::move(onSlideCounted), stop_.get_token());
    co_await std::move(download);
}

void MainPage::IncreaseSlideProgress()
{
    ++downloadedSlideCount;
    const std::size_t total = slides ? slides->size() : 0;
    if (total == 0) {
        return;
    }
    const double value = static_cast<double>(downloadedSlideCount) / static_cast<double>(total) * 100.0;
    // A late update of an earlier run can exceed the current list; the bar ignores values out of range.
    slideProgress->setValue(static_cast<int>(std::clamp(value, 0.0, 100.0)));
}

QCoro::Task<> MainPage::ComposeVideoAsync()
{
    VideoComposer composer;
    std::weak_ptr<Dispatcher> dispatcher = dispatcher_;
    QPointer<QProgressBar> bar = videoProgress;
    auto onProgress = [dispatcher, bar](double percent) {
        if (auto target = dispatcher.lock()) {
            target->RunIdleAsync([bar, percent] {
                if (bar) {
                    bar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
                }
            });
        }
    };
    auto compose = composer.ComposeAsync(*slides, *audioFile, duration, *workdir, bitrate, std::move(onProgress), stop_.get_token());
    StorageFile rendered = co_await std::move(compose);
    AppState::LastFile = rendered;
}

} // namespace tessaly
