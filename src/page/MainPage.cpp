#include "page/MainPage.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QShortcut>
#include <QUrl>

#include <QCoroSignal>

#include "compose/text/OcrLanguages.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "page/TimeSpanText.h"
#include "platform/av/LibAv.h"
#include "platform/av/MediaFile.h"
#include "platform/av/MediaProbe.h"
#include "platform/core/Background.h"
#include "platform/core/BitrateText.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/Settings.h"
#include "platform/desktop/OpenFile.h"
#include "platform/ui/AsyncSemaphore.h"
#include "platform/ui/DialogClosed.h"
#include "platform/ui/ElidedText.h"
#include "platform/ui/FileDialogs.h"
#include "slides/SlideStreamCheck.h"
#include "ui_MainPage.h"

namespace tessaly {

namespace {

// Lets one message be shown at a time, in the order they were asked for, for the whole program.
AsyncSemaphore& notifyLock()
{
    static AsyncSemaphore lock(1, 1);
    return lock;
}

// The containers FFmpeg reads that lecture recordings come in: the capture services' MP4 and MPEG-TS
// (.ts), older Flash video, and what people convert a recording into. Anything else: All files.
const QString kRecordingFilter = QStringLiteral(
    "Audio files (*.mp4 *.m4a *.m4v *.mov *.3gp *.aac *.mp3 *.wav *.flac *.ogg *.oga *.opus *.mkv *.mka *.webm "
    "*.ts *.mts *.m2ts *.flv *.avi *.wmv *.wma);;All files (*)");

// Where the next file dialog opens: the folder of the last file or folder chosen, for the whole
// program, since a lecture's files are usually side by side.
QString& lastFolder()
{
    static QString folder;
    return folder;
}

// Opens the dialog in the last-used folder and remembers the folder of what it gives.
QCoro::Task<std::optional<std::filesystem::path>> choosePath(QPointer<QFileDialog> dialog)
{
    if (dialog && !lastFolder().isEmpty()) {
        dialog->setDirectory(lastFolder());
    }
    const bool folder = dialog && dialog->fileMode() == QFileDialog::Directory;
    auto choosing = chosenPath(dialog);
    std::optional<std::filesystem::path> chosen = co_await std::move(choosing);
    if (chosen) {
        lastFolder() = pathText(folder ? *chosen : chosen->parent_path());
    }
    co_return chosen;
}
// Slide data saved from a player or a browser: a JSON document, a network log, or whatever a save
// dialog named it.
const QString kSlideDataFilter = QStringLiteral("All files (*)");

// A file dialog for one existing file or folder, owned by `owner`'s window.
// title: what is chosen, in the words of the row it fills ("Choose the working directory").
QPointer<QFileDialog> fileDialog(QWidget* owner, const QString& title, QFileDialog::FileMode mode,
                                 const QString& nameFilter = {})
{
    const bool folder = mode == QFileDialog::Directory;
    QPointer<QFileDialog> dialog = new QFileDialog(owner->window());
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setAccessibleDescription(folder
                                         ? QStringLiteral("Pick the folder the slide images and the video are saved in")
                                         : QStringLiteral("Pick the file to open"));
    dialog->setFileMode(mode);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (folder) {
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setNameFilter(nameFilter);
    }
    return dialog;
}

// A text block's accessible name is the words beside it ("Working directory"), which screen readers
// read instead of the text itself; so the description carries what the block shows ("Not chosen"
// too), and the form's own description while it shows nothing.
constexpr const char* kEmptyDescription = "emptyAccessibleDescription";

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
    label->setAccessibleDescription(text.isEmpty() ? label->property(kEmptyDescription).toString() : text);
}

// Called once per value label as the form is set up: from then on it exposes what it shows.
void exposeShownText(QLabel* label)
{
    label->setProperty(kEmptyDescription, label->accessibleDescription());
    showText(label, label->text());
}

// The video row's text before any run has finished.
constexpr const char* kNoVideoText = "noVideoText";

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
        box->setToolTip(box->accessibleDescription());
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

// A remembered bitrate counts only in the form the page stores it: decimal digits that fit 32 bits.
std::optional<std::uint32_t> rememberedBitrate(const QVariant& stored)
{
    const QString text = stored.toString();
    const bool digitsOnly =
        !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return digitsOnly ? parseBitrate(text) : std::nullopt;
}

// Why a file's playing time reads as zero, for the message that refuses it: FFmpeg's own reason
// where it cannot read the file, what it found in it otherwise.
QCoro::Task<QString> unreadableRecordingReason(std::filesystem::path file)
{
    // Started apart from the co_await: GCC 12 destroys a temporary awaited in place too early.
    auto work = runInBackground([file] {
        const OpenedMediaFile opened = openMediaFile(file);
        if (!opened.file) {
            return QStringLiteral("FFmpeg failed %1 it: %2")
                .arg(QLatin1String(opened.failedStep), QString::fromStdString(av::errorText(opened.error)));
        }
        const ProbedMedia probed = probeMedia(file);
        if (!probed.damage.empty()) {
            return QString::fromStdString(probed.damage);
        }
        return probed.hasAudioTrack ? QStringLiteral("its sound has no length")
                                    : QStringLiteral("it holds no sound and states no length");
    });
    co_return co_await std::move(work);
}

} // namespace

MainPage::MainPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MainPage>()),
      m_progressContext(new QObject, [](QObject* context) { context->deleteLater(); })
{
    m_ui->setupUi(this);
    m_leastHeight = minimumHeight();
    for (QLabel* label : {m_ui->progressTxt, m_ui->errorTxt, m_ui->durationTxt, m_ui->audioFileTxt, m_ui->slideCountTxt,
                          m_ui->workdirTxt, m_ui->videoTxt}) {
        exposeShownText(label);
    }
    m_ui->videoTxt->setProperty(kNoVideoText, m_ui->videoTxt->text());
    // What a button does, for the pointer as for a screen reader.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        button->setToolTip(button->accessibleDescription());
    }
    m_ui->ocrLangTxt->setToolTip(m_ui->ocrLangTxt->accessibleDescription());
    // Finding the installed languages starts a Tesseract engine: not worth a slower window.
    m_ui->ocrLangTxt->setPlaceholderText(QStringLiteral("default languages"));
    showError(QString());
    // The box holds the program's default until a remembered bitrate replaces it.
    m_ui->bitrateTxt->setText(QString::number(DEFAULT_BITRATE));
    markBitrate(m_ui->bitrateTxt, true);
    setAcceptDrops(true);

    connect(m_ui->workdirBtn, &QPushButton::clicked, this, &MainPage::WorkdirBtn_Click);
    connect(m_ui->audioBtn, &QPushButton::clicked, this, &MainPage::AudioBtn_Click);
    connect(m_ui->loadHarBtn, &QPushButton::clicked, this, &MainPage::LoadHarBtn_Click);
    connect(m_ui->openSlidesBtn, &QPushButton::clicked, this, &MainPage::OpenSlidesBtn_Click);
    connect(m_ui->bitrateTxt, &QLineEdit::textChanged, this, &MainPage::BitrateTxt_TextChanged);
    // Start is the page's default button: Return in the box starts the job as it would in a dialog.
    connect(m_ui->bitrateTxt, &QLineEdit::returnPressed, m_ui->startBtn, &QPushButton::click);
    connect(m_ui->startBtn, &QPushButton::clicked, this, &MainPage::StartBtn_Click);
    connect(m_ui->slideTextChk, &QCheckBox::toggled, this, [this](bool reading) {
        m_ui->ocrLangTxt->setEnabled(reading && m_ui->slideTextChk->isEnabled());
        clearOutcome();
    });
    connect(m_ui->ocrLangTxt, &QLineEdit::textChanged, this, &MainPage::clearOutcome);
    connect(m_ui->ocrLangTxt, &QLineEdit::returnPressed, m_ui->startBtn, &QPushButton::click);
    connect(m_ui->stopBtn, &QPushButton::clicked, this, &MainPage::stopRun);
    // Ctrl+V anywhere but in a text field (which pastes its own way) pastes slide data, as Paste does.
    auto* paste = new QShortcut(QKeySequence::Paste, this, this, [this] {
        if (m_ui->loadHarBtn->isEnabled()) {
            LoadHarBtn_Click();
        }
    });
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    m_ui->bitrateTxt->installEventFilter(this);
    // Escape stops a job as it cancels a dialog; it does nothing while none runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &MainPage::stopRun);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_ui->openVideoBtn, &QPushButton::clicked, this, &MainPage::OpenVideoBtn_Click);
    connect(m_ui->showVideoBtn, &QPushButton::clicked, this, &MainPage::ShowVideoBtn_Click);

    Page_Loaded();
}

MainPage::~MainPage()
{
    if (m_runStop) {
        m_runStop->request_stop();
    }
}

void MainPage::stopRun()
{
    if (!m_runStop || m_runStop->stop_requested()) {
        return;
    }
    m_runStop->request_stop();
    m_ui->stopBtn->setEnabled(false);
    showText(m_ui->progressTxt, QStringLiteral("Stopping…"));
}

QCoro::Task<> MainPage::NotifyUser(QString message, QPointer<QWidget> owner, QString detail)
{
    co_await notifyLock().acquire();
    // Given back however the dialog ends, so a failed message cannot block the ones after it.
    SemaphoreLease lease(notifyLock());
    QPointer<QMessageBox> box = new QMessageBox(owner);
    // The program's name, as every other window of it is titled.
    const QString ownerTitle = owner ? owner->window()->windowTitle() : QString();
    box->setWindowTitle(ownerTitle.isEmpty() ? QGuiApplication::applicationDisplayName() : ownerTitle);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(detail);
    // Error descriptions can be long and are worth copying into a bug report.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setStandardButtons(QMessageBox::Close);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAccessibleName(QStringLiteral("Message"));
    box->setAccessibleDescription(detail.isEmpty() ? message : message + u' ' + detail);
    QAbstractButton* close = box->button(QMessageBox::Close);
    close->setAccessibleName(close->text().remove(u'&'));
    close->setAccessibleDescription(QStringLiteral("Closes this message"));
    box->open();
    co_await DialogClosed(box);
    if (box) {
        box->deleteLater();
    }
}

void MainPage::Page_Loaded()
{
    if (const std::optional<std::uint32_t> remembered = rememberedBitrate(settingValue(LAST_BITRATE_KEY))) {
        m_ui->bitrateTxt->setText(QString::number(*remembered));
    }
    // On unless the user turned it off; the languages as last typed.
    m_ui->slideTextChk->setChecked(settingValue(SLIDE_TEXT_KEY).toString() != QLatin1String("false"));
    m_ui->ocrLangTxt->setText(settingValue(SLIDE_TEXT_LANGUAGES_KEY).toString());
}

void MainPage::BitrateTxt_TextChanged()
{
    // Never rewritten here: the user is in the middle of typing, and a text put in place of theirs
    // would take their next keys as part of a number they never meant.
    m_bitrate = parseBitrate(m_ui->bitrateTxt->text());
    if (m_bitrate == 0u) {
        m_bitrate.reset();
    }
    markBitrate(m_ui->bitrateTxt, m_bitrate.has_value());
    clearOutcome();
}

void MainPage::showError(const QString& error)
{
    showText(m_ui->errorTxt, error);
    // The row is there only while there is something to read in it.
    m_ui->errorLabel->setVisible(!error.isEmpty());
    m_ui->errorTxt->setVisible(!error.isEmpty());
}

void MainPage::clearOutcome()
{
    // What the last run showed describes inputs that are no longer these: a "Done" or a video beside
    // them would read as this job's.
    m_ui->slideProgress->setValue(0);
    m_ui->videoProgress->setValue(0);
    showText(m_ui->progressTxt, QString());
    showError(QString());
    m_video.reset();
    showText(m_ui->videoTxt, m_ui->videoTxt->property(kNoVideoText).toString());
    m_ui->openVideoBtn->setEnabled(false);
    m_ui->showVideoBtn->setEnabled(false);
}

void MainPage::showHandlerFailure(const QString& message)
{
    // A click handler has nobody to hand its failure to, so it goes to the page's error text, where
    // the user sees it and can copy it.
    showError(message);
}

QCoro::Task<> MainPage::WorkdirBtn_Click()
{
    QPointer<MainPage> self(this);
    try {
        const std::optional<std::filesystem::path> folder = co_await choosePath(
            fileDialog(this, QStringLiteral("Choose the working directory"), QFileDialog::Directory));
        if (self && folder) {
            useWorkdir(*folder);
        }
    } catch (const std::exception& e) {
        if (self) {
            showHandlerFailure(QStringLiteral("Cannot use the chosen folder: ") + describeError(e));
        }
    }
}

void MainPage::useWorkdir(const std::filesystem::path& folder)
{
    m_workdir = WorkingFolder::fromPath(folder);
    lastFolder() = m_workdir->Path();
    showElided(m_ui->workdirTxt, m_workdir->Path());
    clearOutcome();
}

QCoro::Task<> MainPage::AudioBtn_Click()
{
    QPointer<MainPage> self(this);
    const std::optional<std::filesystem::path> file = co_await choosePath(
        fileDialog(this, QStringLiteral("Choose the audio file"), QFileDialog::ExistingFile, kRecordingFilter));
    if (self && file) {
        co_await useRecording(LocalFile(*file));
    }
}

QCoro::Task<> MainPage::useRecording(LocalFile chosen)
{
    QPointer<MainPage> self(this);
    const std::uint64_t choice = ++m_recordingChoice;
    const QString shownDuration = m_ui->durationTxt->text();
    m_measuring = true;
    showText(m_ui->durationTxt, QStringLiteral("Measuring…"));
    // Only the last choice ends the measuring; an earlier one that ends later is forgotten.
    const auto current = [&] { return self && choice == m_recordingChoice; };
    const auto measured = [&](const QString& durationText) {
        showText(m_ui->durationTxt, durationText);
        m_measuring = false;
        emit recordingMeasured();
    };
    std::optional<QString> failure;
    try {
        const MediaLength properties = co_await chosen.mediaLengthAsync();
        if (!current()) {
            co_return;
        }
        if (properties.Duration == TimeSpan::zero()) {
            measured(shownDuration);
            auto reading = unreadableRecordingReason(chosen.path());
            const QString reason = co_await std::move(reading);
            if (!self) {
                co_return;
            }
            auto shown = NotifyUser(QStringLiteral("Invalid audio file"), window(),
                                    QStringLiteral("%1: %2").arg(chosen.Path(), reason));
            co_await std::move(shown);
            co_return;
        }
        showElided(m_ui->audioFileTxt, chosen.Path());
        m_audioFile = chosen;
        m_audioChoice = choice;
        m_duration = properties.Duration;
        measured(formatTimeSpan(properties.Duration));
        clearOutcome();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure && current()) {
        measured(shownDuration);
        showHandlerFailure(QStringLiteral("Cannot use the chosen recording: ") + *failure);
    }
}

QCoro::Task<> MainPage::LoadHarBtn_Click()
{
    // QClipboard fetches another program's selection itself, with its own short time limit, and may
    // only be used on the UI thread.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (copied == nullptr || !copied->hasText()) {
        co_await reportSlideDataFailure(describeError(InvalidOperationError(
                                            QStringLiteral("the clipboard holds no text; copy the slide data first"))),
                                        QStringLiteral("from the clipboard"));
        co_return;
    }
    co_await loadSlideData(copied->text().toUtf8());
}

QCoro::Task<> MainPage::OpenSlidesBtn_Click()
{
    QPointer<MainPage> self(this);
    const std::optional<std::filesystem::path> file = co_await choosePath(
        fileDialog(this, QStringLiteral("Open slide data"), QFileDialog::ExistingFile, kSlideDataFilter));
    if (self && file) {
        co_await loadSlideData(*file);
    }
}

QCoro::Task<> MainPage::loadSlideData(SlideDataSource source, QString where)
{
    QPointer<MainPage> self(this);
    if (where.isEmpty()) {
        where = std::holds_alternative<std::filesystem::path>(source)
                    ? QStringLiteral("from %1").arg(pathText(std::get<std::filesystem::path>(source)))
                    : QStringLiteral("from the clipboard");
    }
    std::optional<QString> failure;
    try {
        const std::optional<FoundSlideStream> found = co_await findSlideStream(std::move(source), window());
        if (!self || !found) {
            co_return;
        }
        // The command line's check: a stream that Start could not carry out is refused here.
        SlideList list = checkSlideStream(found->stream);
        // Both are replaced together: a stream whose slides failed to read must not be paired with
        // the slides of an earlier stream, whose images it would fetch under the new address.
        m_slideStream = found->stream;
        m_slides = std::move(list);
        showText(m_ui->slideCountTxt, slideCountText(*found));
        clearOutcome();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure && self) {
        co_await reportSlideDataFailure(*failure, where);
    }
}

QCoro::Task<> MainPage::reportSlideDataFailure(QString failure, QString source)
{
    QPointer<MainPage> self(this);
    std::optional<QString> unshown;
    try {
        co_await NotifyUser(QStringLiteral("Cannot get slide data because: ") + failure, window(),
                            QStringLiteral("The slide data was read %1.").arg(source));
    } catch (const std::exception& e) {
        unshown = describeError(e);
    }
    if (unshown && self) {
        showHandlerFailure(QStringLiteral("Cannot get slide data because: %1 (and the message could not be shown: %2)")
                               .arg(failure, *unshown));
    }
}

bool MainPage::event(QEvent* event)
{
    // A text that now wraps onto more lines asks for a new layout: the page then needs that height.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeightToTexts();
    }
    return QWidget::event(event);
}

void MainPage::fitHeightToTexts()
{
    // The form's least height holds every row at the current width, wrapped texts whole; the window
    // cannot be made smaller than that, so nothing is cut off at its bottom.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalMinimumHeightForWidth(width()) : 0;
    const int least = std::max(m_leastHeight, needed);
    if (minimumHeight() != least) {
        setMinimumHeight(least);
    }
}

void MainPage::resizeEvent(QResizeEvent* event)
{
    // Beyond a comfortable width the form stays as it is, in the middle: stretched over a large
    // screen, its captions and buttons would sit far apart.
    constexpr int kWidest = 900;
    constexpr int kMargin = 16;
    const int side = std::max(kMargin, (event->size().width() - kWidest) / 2);
    QMargins margins = layout()->contentsMargins();
    if (margins.left() != side) {
        margins.setLeft(side);
        margins.setRight(side);
        layout()->setContentsMargins(margins);
    }
    QWidget::resizeEvent(event);
    fitHeightToTexts();
}

bool MainPage::eventFilter(QObject* watched, QEvent* event)
{
    // An Alt+letter that reached the box is a mnemonic whose button is disabled now: typing its
    // letter into the bitrate would change the number behind the user's back.
    if (watched == m_ui->bitrateTxt && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers().testFlag(Qt::AltModifier) && !key->text().isEmpty()) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainPage::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
    if (event->isAccepted()) {
        showDropTarget(true);
    }
}

void MainPage::dragLeaveEvent(QDragLeaveEvent* event)
{
    showDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void MainPage::showDropTarget(bool shown)
{
    // The page lights up while something it takes is held over it, as drop targets do.
    setAutoFillBackground(shown);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, shown ? QApplication::palette().color(QPalette::Highlight).lighter(185)
                                             : QApplication::palette().color(QPalette::Window));
    setPalette(colours);
    setProperty("dropTarget", shown);
}

void MainPage::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void MainPage::dropEvent(QDropEvent* event)
{
    showDropTarget(false);
    const QMimeData* dropped = event->mimeData();
    bool taken = false;
    for (const QUrl& url : dropped->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const std::filesystem::path file = localPath(url.toLocalFile());
        std::error_code ignored;
        if (std::filesystem::is_directory(file, ignored)) {
            if (m_ui->workdirBtn->isEnabled()) {
                try {
                    useWorkdir(file);
                } catch (const std::exception& e) {
                    showHandlerFailure(QStringLiteral("Cannot use the dropped folder: ") + describeError(e));
                }
            }
        } else if (isSlideDataFile(file)) {
            if (m_ui->loadHarBtn->isEnabled()) {
                loadSlideData(file);
            }
        } else if (m_ui->audioBtn->isEnabled()) {
            useRecording(LocalFile(file));
        }
        taken = true;
    }
    if (!taken && dropped->hasText() && !dropped->hasUrls()) {
        if (m_ui->loadHarBtn->isEnabled()) {
            loadSlideData(dropped->text().toUtf8(), QStringLiteral("from the dropped text"));
        }
        taken = true;
    }
    if (taken) {
        event->acceptProposedAction();
    }
}

void MainPage::setInputsEnabled(bool enabled)
{
    for (QWidget* input : std::initializer_list<QWidget*>{m_ui->startBtn, m_ui->bitrateTxt, m_ui->audioBtn,
                                                          m_ui->loadHarBtn, m_ui->openSlidesBtn, m_ui->workdirBtn}) {
        input->setEnabled(enabled);
    }
    m_ui->slideTextChk->setEnabled(enabled);
    m_ui->ocrLangTxt->setEnabled(enabled && m_ui->slideTextChk->isChecked());
    // Stop is there for exactly the time the others are not.
    m_ui->stopBtn->setEnabled(!enabled);
}

QString MainPage::slideTextLanguages() const
{
    return m_ui->ocrLangTxt->text().simplified().remove(u' ');
}

std::optional<MainPage::Message> MainPage::startRefusal() const
{
    if (!m_workdir) {
        return Message{QStringLiteral("Working directory is not set"), {}};
    }
    if (!m_slides || !m_slideStream) {
        return Message{QStringLiteral("Slide data is not set"), {}};
    }
    if (!m_audioFile) {
        return Message{QStringLiteral("Audio file is not set"), {}};
    }
    if (!m_bitrate) {
        return Message{QStringLiteral("Bad bitrate value"), QStringLiteral("The bitrate is ") + kBitrateHelp + u'.'};
    }
    // Both lengths are known now: a recording that ends before the slides is refused before any
    // download, with the composer's own words and the two lengths beside them.
    try {
        slideDurations(*m_slides, m_duration);
    } catch (const OutOfRangeError& e) {
        QString detail;
        if (!m_slides->empty()) {
            const TimeSpan lastStart = scheduleTime(*m_slides->back());
            const bool tenths = formatClockTime(m_duration) == formatClockTime(lastStart);
            detail = QStringLiteral("The recording lasts %1; the last slide starts at %2.")
                         .arg(formatClockTime(m_duration, tenths), formatClockTime(lastStart, tenths));
        }
        return Message{QString::fromStdString(e.what()), detail};
    } catch (const InvalidOperationError& e) {
        return Message{QString::fromStdString(e.what()), {}};
    }
    if (const QString languages = slideTextLanguages(); m_ui->slideTextChk->isChecked() && !languages.isEmpty()) {
        try {
            checkedOcrLanguages(languages, installedOcrLanguages());
        } catch (const Error& e) {
            return Message{QStringLiteral("Slide text languages are not usable"), describeError(e)};
        }
    }
    try {
        checkWorkingFolder(*m_workdir);
    } catch (const IOError& e) {
        return Message{QStringLiteral("Working directory is not usable: ") + describeError(e), {}};
    }
    return std::nullopt;
}

QCoro::Task<> MainPage::StartBtn_Click()
{
    QPointer<MainPage> self(this);
    std::optional<QString> unexpected;
    try {
        // A recording whose length is still being read is judged once it is known, not by the
        // length of the one chosen before it.
        if (m_measuring) {
            m_ui->startBtn->setEnabled(false);
            showText(m_ui->progressTxt, QStringLiteral("Measuring the audio file"));
            while (self && m_measuring) {
                co_await qCoro(this, &MainPage::recordingMeasured);
            }
            if (!self) {
                co_return;
            }
            showText(m_ui->progressTxt, QString());
            m_ui->startBtn->setEnabled(true);
            // The file chosen last was refused, and its message shown: the one before it is not
            // what the user meant to start with.
            if (m_audioChoice != m_recordingChoice) {
                co_return;
            }
        }
        if (const std::optional<Message> refusal = startRefusal()) {
            co_await NotifyUser(refusal->text, window(), refusal->detail);
            co_return;
        }
        setSettingValue(LAST_BITRATE_KEY, *m_bitrate);
        const SlideTextOptions slideText{m_ui->slideTextChk->isChecked(), slideTextLanguages()};
        setSettingValue(SLIDE_TEXT_KEY, slideText.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        setSettingValue(SLIDE_TEXT_LANGUAGES_KEY, slideText.languages);
        showRunStarting();
        const auto stop = std::make_shared<std::stop_source>();
        m_runStop = stop;
        auto run = downloadAndRender(ComposeRunInputs{*m_slides, *m_slideStream, *m_workdir, *m_audioFile, m_duration,
                                                      *m_bitrate, m_downloadLimits, slideText},
                                     runEvents(), stop->get_token());
        const ComposeRunResult result = co_await std::move(run);
        if (!self) {
            co_return;
        }
        m_runStop.reset();
        showRunEnded(result);
    } catch (const std::exception& e) {
        unexpected = describeError(e);
    }
    if (unexpected && self) {
        // Reached by failures outside the two phases (storing the bitrate, a message, the
        // notification); the inputs must not stay locked after any of them.
        m_runStop.reset();
        setInputsEnabled(true);
        const QString earlier = m_ui->errorTxt->text();
        showError(earlier.isEmpty() ? *unexpected : earlier + u'\n' + *unexpected);
    }
}

void MainPage::showRunStarting()
{
    m_downloadedSlideCount = 0;
    m_ui->videoProgress->setValue(0);
    m_ui->slideProgress->setValue(0);
    showError(QString());
    setInputsEnabled(false);
}

ComposeRunEvents MainPage::runEvents()
{
    std::weak_ptr<QObject> context = m_progressContext;
    QPointer<MainPage> self(this);
    QPointer<QProgressBar> bar = m_ui->videoProgress;
    // The counters run on the engine's threads: they only post, and the posted call finds out on the
    // UI thread whether the page is still there.
    return ComposeRunEvents{
        .phaseStarted =
            [self](RunPhase phase) {
                if (self) {
                    showText(self->m_ui->progressTxt, phaseText(phase));
                }
            },
        .slideCounted =
            [context, self] {
                if (const auto target = context.lock()) {
                    QMetaObject::invokeMethod(
                        target.get(),
                        [self] {
                            if (self) {
                                self->IncreaseSlideProgress();
                            }
                        },
                        Qt::QueuedConnection);
                }
            },
        .renderProgress =
            [context, bar](double percent) {
                if (const auto target = context.lock()) {
                    QMetaObject::invokeMethod(
                        target.get(),
                        [bar, percent] {
                            if (bar) {
                                bar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
                            }
                        },
                        Qt::QueuedConnection);
                }
            },
        .slideTextRead =
            [context, self](std::size_t read, std::size_t total) {
                if (const auto target = context.lock()) {
                    QMetaObject::invokeMethod(
                        target.get(),
                        [self, read, total] {
                            if (self) {
                                showText(self->m_ui->progressTxt, QStringLiteral("%1: %2 of %3")
                                                                      .arg(phaseText(RunPhase::ReadText))
                                                                      .arg(read)
                                                                      .arg(total));
                            }
                        },
                        Qt::QueuedConnection);
                }
            },
    };
}

void MainPage::showRunEnded(const ComposeRunResult& result)
{
    // However the run ended, the inputs come back and the keyboard is where the next run starts.
    auto enableAgain = qScopeGuard([this] {
        setInputsEnabled(true);
        m_ui->startBtn->setFocus(Qt::OtherFocusReason);
        emit runEnded();
    });
    if (result.video) {
        AppState::LastFile = *result.video;
        showVideo(*result.video);
        // The encoder's last report may come just short of the end.
        m_ui->slideProgress->setValue(100);
        m_ui->videoProgress->setValue(100);
        showText(m_ui->progressTxt, QStringLiteral("Done"));
        showCompletionToast(FinishStatusToastType::Success);
        return;
    }
    if (result.stopped) {
        // The user asked for it: nothing went wrong, and nothing needs announcing.
        showText(m_ui->progressTxt, QStringLiteral("Stopped"));
        return;
    }
    showText(m_ui->progressTxt, phaseFailureText(result.phase));
    showError(describeError(result.failure));
    showCompletionToast(FinishStatusToastType::Error);
}

void MainPage::showVideo(const LocalFile& file)
{
    m_video = file;
    // The name tells a second run's "rendered (2).mp4" from the first; the folder is the row above.
    showText(m_ui->videoTxt, file.Name());
    m_ui->videoTxt->setToolTip(file.Path());
    m_ui->videoTxt->setAccessibleDescription(file.Path());
    m_ui->openVideoBtn->setEnabled(true);
    m_ui->showVideoBtn->setEnabled(true);
}

QCoro::Task<> MainPage::OpenVideoBtn_Click()
{
    QPointer<MainPage> self(this);
    if (!m_video) {
        co_return;
    }
    const LocalFile file = *m_video;
    const bool handedOver = openFile(file.path());
    if (!handedOver && self) {
        showHandlerFailure(QStringLiteral("Cannot open the video: the desktop has no program for %1").arg(file.Path()));
    }
}

QCoro::Task<> MainPage::ShowVideoBtn_Click()
{
    QPointer<MainPage> self(this);
    if (!m_video) {
        co_return;
    }
    const LocalFile file = *m_video;
    const bool handedOver = co_await showInFileManager(file.path());
    if (!handedOver && self) {
        showHandlerFailure(QStringLiteral("Cannot show the video in its folder: the desktop has no file manager for %1")
                               .arg(file.Path()));
    }
}

void MainPage::IncreaseSlideProgress()
{
    ++m_downloadedSlideCount;
    const std::size_t total = m_slides ? m_slides->size() : 0;
    if (total == 0) {
        return;
    }
    const double value = static_cast<double>(m_downloadedSlideCount) / static_cast<double>(total) * 100.0;
    // A late update of an earlier run can exceed the current list; the bar ignores values out of range.
    m_ui->slideProgress->setValue(static_cast<int>(std::clamp(value, 0.0, 100.0)));
}

} // namespace tessaly
