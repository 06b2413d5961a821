#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include "app/App.h"
#include "page/AppState.h"
#include "platform/core/Error.h"
#include "support/TempDir.h"

using namespace tessaly;

namespace {

// Stands in for the desktop's opener: records what the application asked it to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class AppLaunch : public ::testing::Test {
protected:
    void SetUp() override { AppState::LastFile.reset(); }
    void TearDown() override { AppState::LastFile.reset(); }

    // A window of its own that counts how often it was made.
    App::WindowFactory countedWindow()
    {
        return [this] {
            ++m_windowsMade;
            return std::make_unique<QWidget>();
        };
    }

    int m_windowsMade = 0;
};

TEST_F(AppLaunch, FirstLaunchShowsTheWindowAndLaterOnesOnlyActivateIt)
{
    App app(countedWindow());
    EXPECT_EQ(app.window(), nullptr);
    app.launch({});
    QWidget* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());

    // Without a rendered file, "launchFile" is an ordinary launch.
    for (const char* arguments : {"", "instance=k", "instance=k&launchFile=true"}) {
        window->hide();
        app.launch(QString::fromUtf8(arguments));
        EXPECT_EQ(app.window(), window) << arguments;
        EXPECT_TRUE(window->isVisible()) << arguments;
    }
    window->showMinimized();
    app.launch({});
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(m_windowsMade, 1);
}

TEST_F(AppLaunch, TheMainWindowIsTitledWithTheProgramsName)
{
    const auto window = App::makeMainWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessaly"));
}

TEST_F(AppLaunch, LaunchFileOpensTheLastRenderedVideoAndLeavesTheWindowAlone)
{
    test::TempDir dir;
    AppState::LastFile = StorageFile(dir / "rendered (2).mp4");
    OpenedUrls opened;
    App app(countedWindow());

    // Only the name "launchFile" counts, whatever its value.
    for (const char* arguments : {"instance=k&launchFile=true", "launchFile=false", "launchFile=", "?x=1&launchFile=1"}) {
        opened.urls.clear();
        app.launch(QString::fromUtf8(arguments));
        ASSERT_EQ(opened.urls.size(), 1) << arguments;
        EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((dir / "rendered (2).mp4").string())));
        EXPECT_EQ(app.window(), nullptr) << arguments;
    }

    // A bare "launchFile" segment is a value, not the name: an ordinary launch.
    opened.urls.clear();
    app.launch(QStringLiteral("instance=k&launchFile"));
    EXPECT_TRUE(opened.urls.isEmpty());
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_EQ(m_windowsMade, 1);
}

TEST_F(AppLaunch, AWindowThatCannotBeMadeIsAnErrorNamingThePage)
{
    const App::WindowFactory failing = []() -> std::unique_ptr<QWidget> { throw IOError(QStringLiteral("markup missing")); };
    const App::WindowFactory empty = [] { return std::unique_ptr<QWidget>(); };
    for (const App::WindowFactory& factory : {failing, empty}) {
        App app(factory);
        try {
            app.launch({});
            ADD_FAILURE() << "no error";
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Failed to load Page Tessaly.MainPage"));
        }
        EXPECT_EQ(app.window(), nullptr);
    }
}

TEST(AppStatics, ForwardToTheProcessState)
{
    EXPECT_EQ(&App::UniqueInstanceId(), &AppState::UniqueInstanceId());
    EXPECT_EQ(&App::LastFile, &AppState::LastFile);
}

} // namespace

#include "AppTest.moc"
