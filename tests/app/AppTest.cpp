/*
 * Runs App::launch with different argument strings and checks the result through the window, its
 * central widget and the URLs passed to the desktop. The page factory counts the pages it makes,
 * and OpenedUrls takes over file URLs while it lives, so a launch that opens a file is recorded
 * instead. The counter and AppState::LastFile outlive a single App, so the fixture resets them
 * around its tests.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include "app/App.h"
#include "page/AppState.h"
#include "platform/core/Error.h"
#include "support/TempDir.h"

using namespace tessaly;

namespace {

// Stands in for the desktop's opener: records what the launcher asked it to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt calls the slot by its name at run time, so this string must match the slot below;
    // renaming only one of them still compiles.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler is registered for the whole process, so it must go before this object does.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

int pagesMade = 0;

PageType countedPage()
{
    return PageType{QStringLiteral("Tests.CountedPage"), [] {
                        ++pagesMade;
                        return new QWidget();
                    }};
}

class AppLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        pagesMade = 0;
        // A file left by an earlier test would turn a "launchFile" launch from an ordinary one
        // into opening that file.
        AppState::LastFile.reset();
    }
    void TearDown() override { AppState::LastFile.reset(); }

    static QWidget* rootPage(const App& app) { return app.window() ? app.window()->centralWidget() : nullptr; }

    static void launch(App& app, const char* arguments) { app.launch(QString::fromUtf8(arguments)); }
};

TEST_F(AppLaunch, FirstLaunchShowsTheRootPageAndLaterOnesOnlyActivate)
{
    App app(countedPage());
    launch(app, "");
    ASSERT_NE(app.window(), nullptr);
    QWidget* page = rootPage(app);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("launchArguments").toString(), QString());
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("Tessaly"));

    app.window()->hide();
    MainWindow* window = app.window();
    // Without a rendered file, "launchFile" is an ordinary launch.
    for (const char* arguments : {"", "instance=k", "instance=k&launchFile=true"}) {
        launch(app, arguments);
        EXPECT_EQ(app.window(), window) << arguments;
        EXPECT_EQ(rootPage(app), page) << arguments;
        EXPECT_TRUE(app.window()->isVisible()) << arguments;
    }
    // The pointer checks alone could miss a page rebuilt at the same address; the count can't.
    EXPECT_EQ(pagesMade, 1);
}

TEST_F(AppLaunch, TheFirstLaunchHandsItsArgumentsToThePage)
{
    App app(countedPage());
    launch(app, "instance=k&launchFile=true");
    EXPECT_EQ(rootPage(app)->property("launchArguments").toString(), QStringLiteral("instance=k&launchFile=true"));
}

TEST_F(AppLaunch, LaunchFileOpensTheLastRenderedVideoAndLeavesTheWindowAlone)
{
    test::TempDir dir;
    AppState::LastFile = LocalFile(dir / "rendered (2).mp4");
    OpenedUrls opened;
    App app(countedPage());

    // Only the name "launchFile" counts, whatever its value.
    for (const char* arguments :
         {"instance=k&launchFile=true", "launchFile=false", "launchFile=", "?x=1&launchFile=1"}) {
        // Emptied each round, so a size of 1 means this launch opened exactly one URL.
        opened.urls.clear();
        launch(app, arguments);
        ASSERT_EQ(opened.urls.size(), 1) << arguments;
        EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((dir / "rendered (2).mp4").string())));
        EXPECT_EQ(app.window(), nullptr) << arguments;
    }

    // A bare "launchFile" segment is a value, not the name: an ordinary launch.
    opened.urls.clear();
    launch(app, "instance=k&launchFile");
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_NE(rootPage(app), nullptr);
    // The four launches above made no page, so this one takes the count from 0 to 1.
    EXPECT_EQ(pagesMade, 1);
}

TEST_F(AppLaunch, AFailedNavigationIsAnErrorNamingThePage)
{
    const PageType failing{QStringLiteral("Tests.BrokenPage"),
                           []() -> QWidget* { throw IOError(QStringLiteral("markup missing")); }};
    const PageType empty{QStringLiteral("Tests.NoPage"), []() -> QWidget* { return nullptr; }};
    // A factory that throws and one that returns null must end in the same error; the factory's
    // own IOError would pass the catch below and fail the test.
    for (const PageType& type : {failing, empty}) {
        App app(type);
        try {
            launch(app, "");
            ADD_FAILURE() << "no error for " << type.fullName.toStdString();
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), "Failed to load Page " + type.fullName);
        }
    }
}

TEST(AppStatics, ForwardToTheProcessState)
{
    // Comparing addresses proves that both names reach one object, where equal values could be
    // copies.
    EXPECT_EQ(&App::UniqueInstanceId(), &AppState::UniqueInstanceId());
    EXPECT_EQ(&App::LastFile, &AppState::LastFile);
    EXPECT_EQ(App::mainPageType().fullName, QStringLiteral("Tessaly.MainPage"));
}

} // namespace

#include "AppTest.moc"
