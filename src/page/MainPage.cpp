#include "page/MainPage.h"

#include <algorithm>
#include <exception>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPalette>
#include <QScopeGuard>

#include "compose/ComposeRun.h"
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
#include "platform/ui/ElidedText.h"
#include "platform/ui/Pickers.h"
#include "platform/instance/Launcher.h"
#include "slides/SlideStreamCheck.h"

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

// A text block's accessible name is the words beside it ("Working directory"), which screen readers
// read instead of the text itself; so the description carries what the block shows ("Not chosen"
// too), and the markup's own description while it shows nothing.
constexpr const char* kEmptyDescription = "emptyAccessibleDescription";

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
    label->setAccessibleDescription(text.isEmpty() ? label->property(kEmptyDescription).toString() : text);
}

// Called once per value label as the markup is connected: from then on it exposes what it shows.
void exposeShownText(QLabel* label)
{
    label->setProperty(kEmptyDescription, label->accessibleDescription());
    showText(label, label->text());
}

const QString kBitrateHelp = QStringLiteral("a whole number of bits per second, 1 to 4294967295");

// Marks the bitrate box while its text is not a bitrate: a tinted field for the eye, the reason in
// the tool tip and the accessible description for everyone. The text itself is left as typed.
void markBitrate(QLineEdit* box, bool valid)
{
    if (!box->property(kEmptyDescription).isValid()) {
        box->setProperty(kEmptyDescription, box->accessibleDescription());
    }
    box->setPalette(QPalette());
    if (valid) {
        box->setAccessibleDescription(box->property(kEmptyDescription).toString());
        box->setToolTip(QString());
        return;
    }
    QPalette marked = box->palette();
    marked.setColor(QPalette::Base, QColor(0xfd, 0xe7, 0xe9));
    marked.setColor(QPalette::Text, QColor(0xb0, 0x00, 0x20));
    box->setPalette(marked);
    const QString reason = QStringLiteral("Not a valid bitrate: ") + kBitrateHelp;
    box->setAccessibleDescription(reason);
    box->setToolTip(reason);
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
                         [this](SlideDataSource dropped) {
                             if (loadHarBtn->isEnabled()) {
                                 LoadSlideDataAsync(std::move(dropped));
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
        exposeShownText(progressTxt);
        break;
    case 6:
        errorTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(errorTxt);
        break;
    case 7:
        bitrateTxt = controlOf<QLineEdit>(connectionId, target);
        // The box holds the program's default until a remembered bitrate replaces it.
        bitrateTxt->setText(QString::number(DEFAULT_BITRATE));
        markBitrate(bitrateTxt, true);
        connect(bitrateTxt, &QLineEdit::textChanged, this, &MainPage::BitrateTxt_TextChanged);
        // Start is the page's default button: Return in the box starts the job as it would in a dialog.
        connect(bitrateTxt, &QLineEdit::returnPressed, this, [this] {
            if (startBtn != nullptr) {
                startBtn->click();
            }
        });
        break;
    case 8:
        durationTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(durationTxt);
        break;
    case 9:
        audioFileTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(audioFileTxt);
        break;
    case 10:
        slideCountTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(slideCountTxt);
        break;
    case 11:
        workdirTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(workdirTxt);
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
    case 21:
        videoTxt = controlOf<QLabel>(connectionId, target);
        exposeShownText(videoTxt);
        break;
    case 22:
        openVideoBtn = controlOf<QPushButton>(connectionId, target);
        connect(openVideoBtn, &QPushButton::clicked, this, [this] { OpenVideoBtn_Click(); });
        break;
    case 23:
        showVideoBtn = controlOf<QPushButton>(connectionId, target);
        connect(showVideoBtn, &QPushButton::clicked, this, [this] { ShowVideoBtn_Click(); });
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
    // Never rewritten here: the user is in the middle of typing, and a text put in place of theirs
    // would take their next keys as part of a number they never meant.
    bitrate = parseBitrate(bitrateTxt->text());
    if (bitrate == 0u) {
        bitrate.reset();
    }
    markBitrate(bitrateTxt, bitrate.has_value());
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
        showElided(workdirTxt, folder->Path());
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
        showElided(audioFileTxt, chosen.Path());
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
        // The command line's check: a stream that Start could not carry out is refused here.
        SlideList list = checkSlideStream(found->stream);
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

std::optional<QString> MainPage::startRefusal() const
{
    if (!workdir) {
        return QStringLiteral("Working directory is not set");
    }
    if (!slides || !slideStream) {
        return QStringLiteral("Slide data is not set");
    }
    if (!audioFile) {
        return QStringLiteral("Audio file is not set");
    }
    if (!bitrate) {
        return QStringLiteral("Bad bitrate value");
    }
    // Both lengths are known now: a recording that ends before the slides is refused before any
    // download, with the composer's own words.
    try {
        slideDurations(*slides, duration);
    } catch (const OutOfRangeError& e) {
        return QString::fromStdString(e.what());
    } catch (const InvalidOperationError& e) {
        return QString::fromStdString(e.what());
    }
    try {
        checkWorkingFolder(*workdir);
    } catch (const IOError& e) {
        return QStringLiteral("Working directory is not usable: ") + describeError(e);
    }
    return std::nullopt;
}

QCoro::Task<> MainPage::StartBtn_Click()
{
    QPointer<MainPage> self(this);
    std::optional<QString> unexpected;
    try {
        if (const std::optional<QString> refusal = startRefusal()) {
            co_await NotifyUser(*refusal, window());
            co_return;
        }
        LocalSettings::Current().insert(LAST_BITRATE_KEY, *bitrate);
        showRunStarting();
        auto run = downloadAndRender(
            ComposeRunInputs{*slides, *slideStream, *workdir, *audioFile, duration, *bitrate, downloadLimits_}, runEvents(),
            stop_.get_token());
        const ComposeRunResult result = co_await std::move(run);
        if (!self) {
            co_return;
        }
        showRunEnded(result);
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

void MainPage::showRunStarting()
{
    downloadedSlideCount = 0;
    videoProgress->setValue(0);
    slideProgress->setValue(0);
    showText(errorTxt, QString());
    setInputsEnabled(false);
}

ComposeRunEvents MainPage::runEvents()
{
    std::weak_ptr<Dispatcher> dispatcher = dispatcher_;
    QPointer<MainPage> self(this);
    QPointer<QProgressBar> bar = videoProgress;
    // The counters run on the engine's threads: they only post, and the posted handler finds out on
    // the UI thread whether the page is still there.
    return ComposeRunEvents{
        .phaseStarted =
            [self](RunPhase phase) {
                if (self) {
                    showText(self->progressTxt, phaseText(phase));
                }
            },
        .slideCounted =
            [dispatcher, self] {
                if (auto target = dispatcher.lock()) {
                    target->RunIdleAsync([self] {
                        if (self) {
                            self->IncreaseSlideProgress();
                        }
                    });
                }
            },
        .renderProgress =
            [dispatcher, bar](double percent) {
                if (auto target = dispatcher.lock()) {
                    target->RunIdleAsync([bar, percent] {
                        if (bar) {
                            bar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
                        }
                    });
                }
            },
    };
}

void MainPage::showRunEnded(const ComposeRunResult& result)
{
    // However the run ended, the inputs come back and the keyboard is where the next run starts.
    auto enableAgain = qScopeGuard([this] {
        setInputsEnabled(true);
        startBtn->setFocus(Qt::OtherFocusReason);
    });
    if (result.video) {
        AppState::LastFile = *result.video;
        showVideo(*result.video);
        showText(progressTxt, QStringLiteral("Done"));
        showToast(FinishStatusToastType::Success);
        return;
    }
    showText(progressTxt, phaseFailureText(result.phase));
    showText(errorTxt, result.failure ? describeError(result.failure) : QStringLiteral("The run was stopped"));
    showToast(FinishStatusToastType::Error);
}

void MainPage::showVideo(const StorageFile& file)
{
    video = file;
    // The name tells a second run's "rendered (2).mp4" from the first; the folder is the row above.
    showText(videoTxt, QString::fromStdString(file.path().filename().string()));
    videoTxt->setToolTip(file.Path());
    videoTxt->setAccessibleDescription(file.Path());
    openVideoBtn->setEnabled(true);
    showVideoBtn->setEnabled(true);
}

QCoro::Task<> MainPage::OpenVideoBtn_Click()
{
    QPointer<MainPage> self(this);
    if (!video) {
        co_return;
    }
    const StorageFile file = *video;
    const bool handedOver = co_await Launcher::LaunchFileAsync(file);
    if (!handedOver && self) {
        showHandlerFailure(QStringLiteral("Cannot open the video: the desktop has no program for %1").arg(file.Path()));
    }
}

QCoro::Task<> MainPage::ShowVideoBtn_Click()
{
    QPointer<MainPage> self(this);
    if (!video) {
        co_return;
    }
    const StorageFile file = *video;
    const bool handedOver = co_await Launcher::ShowInFolderAsync(file);
    if (!handedOver && self) {
        showHandlerFailure(QStringLiteral("Cannot show the video in its folder: the desktop has no file manager for %1").arg(file.Path()));
    }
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

} // namespace tessaly
