#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "VisibleDialog.h"
#include "page/MainPage.h"
#include "platform/core/Settings.h"
#include "platform/ui/ElidedText.h"
#include "support/Await.h"
#include "support/Media.h"
#include "support/TempDir.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly {

// Drives a shown MainPage the way a user would: through its controls, its pickers and its messages.
// Being the page's friend, it can also set inputs directly to reach states the controls cannot.
class MainPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file is named from the application name; each test process gets its own, so
        // binaries run side by side (from other build trees too) do not share a remembered bitrate.
        static const bool ownSettings = [] {
            QCoreApplication::setApplicationName(QStringLiteral("tessaly-tests-%1-%2")
                                                     .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                                     .arg(QCoreApplication::applicationPid()));
            return true;
        }();
        ASSERT_TRUE(ownSettings);
        QFile::remove(settingsFilePath());
        page = std::make_unique<MainPage>();
        page->show();
    }

    void TearDown() override
    {
        // A handler's last steps run from queued events (a closed message resumes its coroutine, which
        // hands the message lock on); they run before the page goes, so that none is left suspended.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
        }
        page.reset();
        QFile::remove(settingsFilePath());
        // The folder is this process's own; left empty, it goes too.
        QDir().rmdir(QFileInfo(settingsFilePath()).absolutePath());
    }

    // The remembered bitrate as stored, if any.
    static std::optional<QString> storedBitrate()
    {
        const QVariant stored = settingValue(MainPage::LAST_BITRATE_KEY);
        return stored.isValid() ? std::optional(stored.toString()) : std::nullopt;
    }

    template <typename Widget>
    Widget* control(const char* name) const
    {
        auto* widget = page->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // What a text block shows: a path whole, though the screen shortens it to the label's width.
    QString text(const char* label) const { return fullText(control<QLabel>(label)); }

    // Answers the open file dialog with a path, or cancels it when there is none.
    static void answerFileDialog(const std::optional<std::filesystem::path>& choice)
    {
        QFileDialog* dialog = test::visibleDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr) << "no file dialog opened";
        if (choice) {
            dialog->selectFile(QString::fromStdString(choice->string()));
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
    }

    // The facts beneath the text of the message closed last.
    static inline QString lastDetail;

    // Closes the open message with its Close button and gives its text; empty when none opened.
    static QString closeMessage()
    {
        QMessageBox* box = test::visibleDialog<QMessageBox>();
        if (box == nullptr) {
            return {};
        }
        const QString shown = box->text();
        lastDetail = box->informativeText();
        box->button(QMessageBox::Close)->click();
        test::waitUntil([&] { return !box || !box->isVisible(); });
        return shown;
    }

    static bool messageOpen()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) {
                return true;
            }
        }
        return false;
    }

    void chooseWorkdir(const std::filesystem::path& folder)
    {
        auto click = page->WorkdirBtn_Click();
        answerFileDialog(folder);
        test::await(std::move(click));
    }

    void chooseRecording(const std::filesystem::path& file)
    {
        auto click = page->AudioBtn_Click();
        answerFileDialog(file);
        test::await(std::move(click));
    }

    // Takes a recording as a pick or a drop would, without awaiting its length.
    QCoro::Task<> useRecording(const std::filesystem::path& file) { return page->useRecording(LocalFile(file)); }

    void showError(const QString& error) { page->showError(error); }

    std::optional<WorkingFolder>& workdirOf() { return page->m_workdir; }
    std::optional<std::uint32_t> bitrateOf() const { return page->m_bitrate; }
    std::optional<QJsonObject>& slideStreamOf() { return page->m_slideStream; }
    std::optional<SlideList>& slidesOf() { return page->m_slides; }
    std::optional<LocalFile>& audioFileOf() { return page->m_audioFile; }
    TimeSpan durationOf() const { return page->m_duration; }

    std::unique_ptr<MainPage> page;
};

} // namespace tessaly
