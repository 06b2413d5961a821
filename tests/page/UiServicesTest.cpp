/*
 * Tests three things that a coroutine can wait for: a unit of a semaphore, a message box and a
 * file dialog. The pattern is the same throughout: start the task without awaiting it, check the
 * state while it waits, end the wait by a release, a click or the deletion of the owner, then
 * await the task. This works because a task runs at the call itself, up to its first real wait.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "VisibleDialog.h"
#include "page/MainPage.h"
#include "platform/core/Error.h"
#include "platform/ui/AsyncSemaphore.h"
#include "platform/ui/FileDialogs.h"
#include "support/Await.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::await;
using test::waitUntil;

// ---- AsyncSemaphore

QCoro::Task<> holdInTurn(AsyncSemaphore& semaphore, int id, std::vector<int>& order, bool fail)
{
    // The lease comes after the wait, since it gives back a unit that must already be held. It
    // does so on every way out, the exception included.
    co_await semaphore.acquire();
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
    // The state is passed as arguments, not captured: the lambda object is gone at the end of this
    // statement while its coroutine still waits, and captures would go with it.
    auto first = [](AsyncSemaphore& s, AsyncSemaphore& g, std::vector<int>& o) -> QCoro::Task<> {
        co_await s.acquire();
        SemaphoreLease lease(s);
        co_await g.acquire();
        o.push_back(0);
    }(semaphore, gate, order);
    // Each call runs up to its acquire and queues there, so the order of these calls is the order
    // of arrival.
    auto second = holdInTurn(semaphore, 1, order, true);
    auto third = holdInTurn(semaphore, 2, order, false);
    auto fourth = holdInTurn(semaphore, 3, order, false);
    EXPECT_TRUE(order.empty());

    gate.release();
    await(std::move(first));
    // The failure comes out where the task is awaited. The third task can go on only if the
    // failing one gave its unit back.
    EXPECT_THROW(await(std::move(second)), IOError);
    await(std::move(third));
    await(std::move(fourth));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(semaphore.available(), 1);
}

TEST(AsyncSemaphoreTest, ReleaseHandsTheUnitToTheWaiterNotToANewcomer)
{
    AsyncSemaphore semaphore(1, 1);
    std::vector<int> order;
    // With a unit free, await_ready takes it without any coroutine. No lease holds it, so the
    // release below is made by hand.
    semaphore.acquire().await_ready(); // take the unit by hand
    auto waiter = holdInTurn(semaphore, 1, order, false);
    semaphore.release();
    // The waiter has not run yet, but the unit is already its own.
    EXPECT_EQ(semaphore.available(), 0);
    // Were the unit counted as free here, the newcomer would run at once and the order would be 2,
    // 1.
    auto newcomer = holdInTurn(semaphore, 2, order, false);
    await(std::move(waiter));
    await(std::move(newcomer));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncSemaphoreTest, RefusesBadCountsAndReleasePastTheMaximum)
{
    // An initial count above the maximum is refused, and so is a maximum of zero.
    EXPECT_THROW(AsyncSemaphore(2, 1), InvalidArgumentError);
    EXPECT_THROW(AsyncSemaphore(0, 0), InvalidArgumentError);
    AsyncSemaphore semaphore(1, 1);
    // The semaphore is full at 1 of 1, so one more release would pass the maximum.
    EXPECT_THROW(semaphore.release(), InvalidOperationError);
}

// ---- NotifyUser

TEST(NotifyUserTest, ShowsTheMessageWithOneCloseButtonAndCompletesWhenClosed)
{
    QWidget owner;
    owner.show();
    auto shown = MainPage::NotifyUser(QStringLiteral("Working directory is not set"), &owner);
    QMessageBox* box = test::visibleDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Working directory is not set"));
    // Titled with the program's name, as its windows are, and marked as a problem.
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Close);
    EXPECT_FALSE(shown.isReady());
    EXPECT_FALSE(box->buttons().front()->accessibleName().isEmpty());

    box->buttons().front()->click();
    await(std::move(shown), std::chrono::seconds(5));
}

TEST(NotifyUserTest, CompletesWhenItsOwnerGoesAway)
{
    auto* owner = new QWidget;
    owner->show();
    auto shown = MainPage::NotifyUser(QStringLiteral("message"), owner);
    ASSERT_NE(test::visibleDialog<QMessageBox>(), nullptr);
    // No button is pressed: deleting the owner alone has to end the wait, or the task would hang.
    delete owner;
    await(std::move(shown), std::chrono::seconds(5));
}

// ---- File dialogs

TEST(FileDialogsTest, CancelGivesNothingAndAcceptGivesTheChosenPathAsItsBytes)
{
    test::TempDir dir;
    // The names go beyond ASCII, to check that the path comes back unchanged.
    const auto folderPath = dir / "Vorlesung – Woche 1";
    std::filesystem::create_directories(folderPath);
    const auto recording = folderPath / "Aufnahme ä.mp4";
    // The file has to exist, since the dialog is set to accept existing files only.
    QFile(QString::fromStdString(recording.string())).open(QIODevice::WriteOnly);

    const auto pick = [](QFileDialog::FileMode mode, const std::optional<std::filesystem::path>& choice) {
        auto* dialog = new QFileDialog;
        dialog->setFileMode(mode);
        auto picking = chosenPath(dialog);
        EXPECT_EQ(test::visibleDialog<QFileDialog>(), dialog);
        // Turns null when the dialog is deleted, which shows that chosenPath disposes of the
        // dialog it was given.
        QPointer<QFileDialog> watched(dialog);
        if (choice) {
            dialog->selectFile(QString::fromStdString(choice->string()));
            // accept is protected in QFileDialog but public in QDialog, hence the call through the
            // base class.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        auto chosen = await(std::move(picking));
        EXPECT_TRUE(waitUntil([&] { return watched.isNull(); })) << "the dialog is deleted once answered";
        return chosen;
    };
    EXPECT_EQ(pick(QFileDialog::Directory, std::nullopt), std::nullopt);
    EXPECT_EQ(pick(QFileDialog::Directory, folderPath), folderPath);
    EXPECT_EQ(pick(QFileDialog::ExistingFile, recording), recording);
    EXPECT_EQ(pick(QFileDialog::ExistingFile, std::nullopt), std::nullopt);
}

TEST(FileDialogsTest, CompletesWithNothingWhenItsOwnerGoesAway)
{
    auto* owner = new QWidget;
    owner->show();
    auto picking = chosenPath(new QFileDialog(owner));
    ASSERT_NE(test::visibleDialog<QFileDialog>(), nullptr);
    delete owner;
    EXPECT_EQ(await(std::move(picking), std::chrono::seconds(5)), std::nullopt);
}

} // namespace
} // namespace tessaly
