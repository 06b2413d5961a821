/*
 * Shows the page in a top-level window and holds back a close request while the page's job runs.
 * closeEvent refuses such a request and starts askToStopAndClose, which asks the user, stops the
 * job, waits for runEnded and then calls close again. m_asking keeps this to one question at a
 * time, and m_stopped lets the second close through.
 */
#include "page/MainWindow.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>

#include "page/MainPage.h"
#include "platform/av/LibAvLog.h"
#include "platform/desktop/ActivationToken.h"
#include "platform/ui/DialogClosed.h"

namespace tessaly {

MainWindow::MainWindow(QWidget* page)
{
    quietLibAvLog();
    setWindowTitle(QStringLiteral("Tessaly"));
    setCentralWidget(page != nullptr ? page : new MainPage);
    resize(640, 480);
    // The desktop's Quit keys; Ctrl+Q where its theme names none (as under a bare X server).
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) {
        quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    auto* quit = new QShortcut(this);
    quit->setKeys(quitKeys);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}

void MainWindow::activate(const QString& activationToken)
{
    // Qt's Wayland backend hands the token in our environment to the compositor on the next activation
    // request and then clears it. The first launch's token is there already.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        qputenv(kActivationTokenVariable, activationToken.toUtf8());
    }
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    auto* page = qobject_cast<MainPage*>(centralWidget());
    // A central widget that is not a MainPage casts to null and never delays closing.
    if (m_stopped || page == nullptr || !page->isRunning()) {
        event->accept();
        return;
    }
    // The event needs its answer before this function returns, while the user's comes later, so
    // this close is refused and repeated afterwards.
    event->ignore();
    if (!m_asking) {
        m_asking = true;
        askToStopAndClose();
    }
}

QCoro::Task<> MainWindow::askToStopAndClose()
{
    // The window may be destroyed during either co_await, so self is checked after each before a
    // member is touched.
    QPointer<MainWindow> self(this);
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                                QStringLiteral("A video is being made. Stop it and quit?"),
                                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    box->setAccessibleName(QStringLiteral("Stop and quit?"));
    box->setAccessibleDescription(box->text());
    box->open();
    const std::optional<int> answer = co_await DialogClosed(box);
    if (box) {
        box->deleteLater();
    }
    if (!self) {
        co_return;
    }
    m_asking = false;
    auto* page = qobject_cast<MainPage*>(centralWidget());
    // An empty answer also differs from Yes, so it leaves the job running.
    if (answer != QMessageBox::Yes || page == nullptr) {
        co_return;
    }
    // The job may have ended while the question was open; waiting for runEnded then would never
    // finish.
    if (page->isRunning()) {
        page->stopRun();
        co_await qCoro(page, &MainPage::runEnded);
    }
    if (self) {
        m_stopped = true;
        close();
    }
}

} // namespace tessaly
