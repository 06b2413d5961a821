/*
 * Exercises the coroutine semaphore, the dispatcher, the message dialog, the pickers and the
 * markup loader without the application's main page. The asynchronous tests start an operation and
 * keep its task, then open the gate or answer the dialog, and only then await the task. That order
 * matters, because the operation is waiting for something the test itself must do. Dispatcher
 * handlers give back no task, so their effects are polled for with waitUntil.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "platform/core/Error.h"
#include "platform/ui/AsyncSemaphore.h"
#include "platform/ui/ContentDialog.h"
#include "platform/ui/Dispatcher.h"
#include "platform/ui/MarkupLoader.h"
#include "platform/ui/Page.h"
#include "platform/ui/Pickers.h"
#include "support/Await.h"
#include "support/TempDir.h"
#include "VisibleDialog.h"

namespace tessaly {
namespace {

using test::await;
using test::waitUntil;


// ---- AsyncSemaphore

QCoro::Task<> holdInTurn(AsyncSemaphore& semaphore, int id, std::vector<int>& order, bool fail)
{
    // The lease comes after the wait because it gives back a unit that has already been taken. It
    // does so on the throw below as well, which lets the next waiter go on. The semaphore and the
    // order vector are held by reference and must outlive the task.
    co_await semaphore.WaitAsync();
    SemaphoreLease lease(semaphore);
    order.push_back(id);
    if (fail) {
        throw IOError(QStringLiteral("failed while holding"));
    }
}

TEST(AsyncSemaphoreTest, ServesWaitersInArrivalOrderAndReleasesOnFailure)
{
    AsyncSemaphore semaphore(1, 1);
    std::vector<int> order;
    // The first holder keeps the unit until the gate opens; the rest queue behind it, one of them failing.
    AsyncSemaphore gate(0, 1);
    // The semaphores and the vector are parameters and not captures. The lambda object is gone
    // after this statement, while the coroutine is still suspended and would be left with dangling
    // captures.
    auto first = [](AsyncSemaphore& s, AsyncSemaphore& g, std::vector<int>& o) -> QCoro::Task<> {
        co_await s.WaitAsync();
        SemaphoreLease lease(s);
        co_await g.WaitAsync();
        o.push_back(0);
    }(semaphore, gate, order);
    // QCoro tasks start at once and run to their first real suspension, so the order of these
    // calls is the order of arrival in the queue.
    auto second = holdInTurn(semaphore, 1, order, true);
    auto third = holdInTurn(semaphore, 2, order, false);
    auto fourth = holdInTurn(semaphore, 3, order, false);
    EXPECT_TRUE(order.empty());

    gate.Release();
    await(std::move(first));
    // The exception stays in the task until it is awaited. Id 1 was recorded before the throw, so
    // it still appears in the expected order.
    EXPECT_THROW(await(std::move(second)), IOError);
    await(std::move(third));
    await(std::move(fourth));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(semaphore.CurrentCount(), 1);
}

TEST(AsyncSemaphoreTest, ReleaseHandsTheUnitToTheWaiterNotToANewcomer)
{
    AsyncSemaphore semaphore(1, 1);
    std::vector<int> order;
    semaphore.WaitAsync().await_ready(); // take the unit by hand
    auto waiter = holdInTurn(semaphore, 1, order, false);
    semaphore.Release();
    // The waiter has not run yet, but the unit is already its own.
    EXPECT_EQ(semaphore.CurrentCount(), 0);
    // The count is 0, so the newcomer must queue although the first waiter has not resumed. If
    // Release had raised the count to 1, it could have run first and given {2, 1}.
    auto newcomer = holdInTurn(semaphore, 2, order, false);
    await(std::move(waiter));
    await(std::move(newcomer));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncSemaphoreTest, RefusesBadCountsAndReleasePastTheMaximum)
{
    // The arguments are the initial count and the maximum: first an initial count above the
    // maximum, then a maximum of zero.
    EXPECT_THROW(AsyncSemaphore(2, 1), InvalidArgumentError);
    EXPECT_THROW(AsyncSemaphore(0, 0), InvalidArgumentError);
    AsyncSemaphore semaphore(1, 1);
    EXPECT_THROW(semaphore.Release(), InvalidOperationError);
}

// ---- Dispatcher

class MarkerEvent : public QEvent {
public:
    static Type type()
    {
        // registerEventType gives a new number on each call, so it is called once and kept;
        // otherwise the event and the comparison in the receiver would not match.
        static const Type registered = static_cast<Type>(registerEventType());
        return registered;
    }
    MarkerEvent() : QEvent(type()) {}
};

class MarkerReceiver : public QObject {
public:
    // Must be set before a marker event arrives, since event() uses it without a check.
    std::vector<QString>* log = nullptr;
    bool event(QEvent* e) override
    {
        if (e->type() == MarkerEvent::type()) {
            log->push_back(QStringLiteral("normal"));
            return true;
        }
        return QObject::event(e);
    }
};

TEST(DispatcherTest, RunsLaterOnTheUiThreadAfterNormalWork)
{
    Dispatcher dispatcher;
    std::vector<QString> log;
    MarkerReceiver receiver;
    receiver.log = &log;

    dispatcher.RunIdleAsync([&] { log.push_back(QStringLiteral("idle")); });
    EXPECT_TRUE(log.empty()) << "RunIdleAsync must return before the handler runs";
    // Posted after the idle handler yet expected before it, which shows that idle work yields to
    // normal priority. The event queue takes ownership of the event.
    QCoreApplication::postEvent(&receiver, new MarkerEvent, Qt::NormalEventPriority);

    std::thread::id handlerThread;
    std::thread worker([&] {
        dispatcher.RunIdleAsync([&] {
            handlerThread = std::this_thread::get_id();
            log.push_back(QStringLiteral("from worker"));
        });
    });
    // The join blocks the UI thread, so RunIdleAsync must only queue the handler; waiting for it
    // to run would never end. It also fixes the order, with the worker's handler queued last.
    worker.join();

    ASSERT_TRUE(waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("normal"), QStringLiteral("idle"), QStringLiteral("from worker")}));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(DispatcherTest, DropsHandlersStillQueuedWhenDestroyedAndSurvivesAFailingOne)
{
    bool ran = false;
    {
        Dispatcher dispatcher;
        // No events are processed before the scope ends, so the handler is still queued when its
        // dispatcher is destroyed.
        dispatcher.RunIdleAsync([&] { ran = true; });
    }
    Dispatcher dispatcher;
    bool after = false;
    // The exception must not reach the event loop or stop the handler queued after it.
    dispatcher.RunIdleAsync([] { throw IOError(QStringLiteral("handler failed")); });
    dispatcher.RunIdleAsync([&] { after = true; });
    ASSERT_TRUE(waitUntil([&] { return after; }));
    // Checked after the wait, when events have been processed and a handler that was not dropped
    // would have had its chance to run.
    EXPECT_FALSE(ran);
}

// ---- ContentDialog

TEST(ContentDialogTest, ShowsTheMessageWithOneCloseButtonAndCompletesWhenClosed)
{
    QWidget owner;
    owner.show();
    // The ContentDialog is a temporary that ends with this statement, so the open box and the task
    // must not depend on it.
    auto shown = ContentDialog(QStringLiteral("Working directory is not set"), &owner).ShowAsync();
    QMessageBox* box = test::visibleDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Working directory is not set"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Close);
    EXPECT_FALSE(shown.isReady());
    EXPECT_FALSE(box->buttons().front()->accessibleName().isEmpty());

    box->buttons().front()->click();
    await(std::move(shown), std::chrono::seconds(5));
}

TEST(ContentDialogTest, CompletesWhenItsOwnerGoesAway)
{
    auto* owner = new QWidget;
    owner->show();
    auto shown = ContentDialog(QStringLiteral("message"), owner).ShowAsync();
    ASSERT_NE(test::visibleDialog<QMessageBox>(), nullptr);
    // No button is clicked here. The task must still complete, or a caller awaiting the dialog
    // would hang once the window is gone.
    delete owner;
    await(std::move(shown), std::chrono::seconds(5));
}

// ---- Pickers

TEST(PickersTest, CancelGivesNothingAndAcceptGivesTheChoice)
{
    test::TempDir dir;
    const auto recording = dir / "talk.mp4";
    // The file must exist for the dialog to accept it as a choice; it stays empty because only its
    // path matters here.
    QFile(QString::fromStdString(recording.string())).open(QIODevice::WriteOnly);

    FolderPicker folderPicker;
    auto cancelled = folderPicker.PickSingleFolderAsync(nullptr);
    QFileDialog* dialog = test::visibleDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(await(std::move(cancelled)), std::nullopt);

    auto chosenFolder = folderPicker.PickSingleFolderAsync(nullptr);
    dialog = test::visibleDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(dir.path().string()));
    // QFileDialog makes accept() protected while QDialog has it public, hence the cast. The call
    // is virtual, so QFileDialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    const auto folder = await(std::move(chosenFolder));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->path(), dir.path());

    FileOpenPicker filePicker;
    // The repeated .mp4 must appear once in the filter, with the order of first appearance kept.
    filePicker.FileTypeFilter = {QStringLiteral(".mp4"), QStringLiteral(".mp4"), QStringLiteral(".m4a")};
    auto chosenFile = filePicker.PickSingleFileAsync(nullptr);
    dialog = test::visibleDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Files (*.mp4 *.m4a)")});
    dialog->selectFile(QString::fromStdString(recording.string()));
    static_cast<QDialog*>(dialog)->accept();
    const auto file = await(std::move(chosenFile));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path(), recording);
}

TEST(PickersTest, FilterEntries)
{
    // An empty list means all files, and a single "*" overrides the other entries.
    EXPECT_EQ(nameFiltersFor({}), QStringList{QStringLiteral("All files (*)")});
    EXPECT_EQ(nameFiltersFor({QStringLiteral(".mp4"), QStringLiteral("*")}), QStringList{QStringLiteral("All files (*)")});
    // An entry needs its leading dot, and it may not smuggle in a second pattern: ".mp4 *" would
    // turn into "*.mp4 *", which matches every file.
    EXPECT_THROW(nameFiltersFor({QStringLiteral("mp4")}), InvalidArgumentError);
    EXPECT_THROW(nameFiltersFor({QStringLiteral(".mp4 *")}), InvalidArgumentError);
}

// ---- Markup loader

class RecordingConnector : public IComponentConnector {
public:
    // Kept in call order, so a test can check the sequence as well as the targets. The objects are
    // not owned.
    std::vector<std::pair<int, QObject*>> calls;
    void Connect(int connectionId, QObject* target) override { calls.emplace_back(connectionId, target); }
};

QString writeMarkup(const test::TempDir& dir, const QString& body)
{
    // The name is fixed, so a second call with the same directory overwrites the first page. The
    // root carries id 1, so elements in the body should start at 2.
    const QString path = QString::fromStdString((dir / "page.ui").string());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>P</class>
<widget class="QWidget" name="root"><property name="connectionId" stdset="0"><number>1</number></property>
<layout class="QVBoxLayout" name="rows">%1</layout></widget></ui>)")
                   .arg(body)
                   .toUtf8());
    return path;
}

QString element(const char* cls, const char* name, int id)
{
    // The arg() with two strings fills %1 and %2 in one pass and leaves %3 for the number.
    return QStringLiteral(R"(<item><widget class="%1" name="%2"><property name="connectionId" stdset="0"><number>%3</number></property></widget></item>)")
        .arg(QLatin1String(cls), QLatin1String(name))
        .arg(id);
}

TEST(MarkupLoaderTest, ConnectsEveryMarkedElementInIdOrderWithTheRootAsThePage)
{
    test::TempDir dir;
    // "late" stands first in the markup but has the higher id, so a loader that followed document
    // order would fail. "plain" has no id and must not be connected, which leaves three calls
    // including the root.
    const QString path = writeMarkup(dir, element("QPushButton", "late", 3) + element("QLabel", "early", 2) +
                                              QStringLiteral(R"(<item><widget class="QLabel" name="plain"/></item>)"));
    Page page;
    RecordingConnector connector;
    loadComponent(page, path, connector);
    ASSERT_EQ(connector.calls.size(), 3u);
    // Id 1 belongs to the root element, and the page itself is connected in its place.
    EXPECT_EQ(connector.calls[0], std::make_pair(1, static_cast<QObject*>(&page)));
    EXPECT_EQ(connector.calls[1].first, 2);
    EXPECT_EQ(connector.calls[1].second->objectName(), QStringLiteral("early"));
    EXPECT_TRUE(qobject_cast<QLabel*>(connector.calls[1].second));
    EXPECT_EQ(connector.calls[2].first, 3);
    EXPECT_TRUE(qobject_cast<QPushButton*>(connector.calls[2].second));
    EXPECT_TRUE(page.isAncestorOf(static_cast<QWidget*>(connector.calls[2].second)));
}

TEST(MarkupLoaderTest, FailsOnMissingOrBadMarkupWithoutConnectingAnything)
{
    test::TempDir dir;
    Page page;
    RecordingConnector connector;
    EXPECT_THROW(loadComponent(page, QStringLiteral(":/no/such.ui"), connector), IOError);
    // Both labels carry id 2, and a duplicate id is a format error.
    EXPECT_THROW(loadComponent(page, writeMarkup(dir, element("QLabel", "a", 2) + element("QLabel", "b", 2)), connector),
                 FormatError);
    EXPECT_TRUE(connector.calls.empty());
    // A failed load must leave the page as it was, without a layout, besides connecting nothing.
    EXPECT_EQ(page.layout(), nullptr);
}

} // namespace
} // namespace tessaly
