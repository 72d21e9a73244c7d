// The window offscreen, driven through a scripted engine: header, progress, log, the abort
// question, the cancel box, the ends of both steps and the restart question.
#include "../engine/scriptedengine.h"
#include "../engine/sessionfixture.h"
#include "../processtools/bundlefixture.h"
#include "boxanswerer.h"
#include "mainwindow.h"
#include "asyncfunc.h"
#include "prepostinstalltaskspecification.h"
#include "updatelists.h"
#include "urlclicklabel.h"
#include "support/eventloop.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QTest>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

using namespace enginetest;

namespace {

// Gives the tests typed access to the scripted engine the window is built with: the engine is
// created while the base constructor's argument is evaluated, and its pointer is kept here.
class TestWindow : public MainWindow
{
public:
    TestWindow(Configuration *configuration)
        : MainWindow(configuration, m_Scripted = new ScriptedEngine(configuration, nullptr))
    {
    }

    // Has no initializer, so the pointer stored while the base argument was evaluated is left as
    // it is.
    ScriptedEngine *m_Scripted;
};

// Each test gets a fresh window built on the fixture's configuration and its own scripted engine,
// and loses it in tear-down.
class WindowTest : public SessionTest
{
protected:
    void SetUp() override
    {
        // The window is built on the fixture's configuration, so the base set-up runs first.
        SessionTest::SetUp();
        m_Window = new TestWindow(&m_Configuration);
    }
    void TearDown() override
    {
        // Runs in the reverse order of set-up: the window goes before the quit request is cleared
        // and before the base fixture tears down what the window used.
        delete m_Window;
        clearQuitRequest();
        SessionTest::TearDown();
    }

    // A test that ended the program leaves Qt's quit request set, and every later event
    // loop, a message box's included, would return at once. Only the application's own loop
    // clears it when it returns.
    static void clearQuitRequest()
    {
        // The zero-delay exit is queued before exec starts, so exec runs just long enough to
        // deliver it and then returns.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    ScriptedEngine *engine() const { return m_Window->m_Scripted; }

    // The configuration must be ready, or the start stays in PRE_INIT and the assertion fails. A
    // fatal failure here returns from this helper only.
    void startUpdate()
    {
        m_Window->onStartUpdate();
        ASSERT_EQ(engine()->m_State, UpdateEngine::RUNNING);
    }

    // Runs the event loop until the program is told to end; returns the exit code, or -1
    // when nothing ended it within `ms`.
    static int exitCodeWithin(int ms)
    {
        // QCoreApplication::exit ends every running event loop with its code, so an exit with 2
        // after a fatal engine error makes exec return 2. The timer is tied to the loop, so it is
        // dropped with it.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, [&loop] { loop.exit(-1); });
        return loop.exec();
    }

    // Empty lines are skipped, so a trailing newline adds no entry.
    QStringList logLines() const { return m_Window->m_OutputTextEdit->toPlainText().split('\n', Qt::SkipEmptyParts); }

    TestWindow *m_Window = nullptr;
};

// In the cases below, channel 0, 1 and 2 name Stable, Beta and Alpha, and any other channel names
// nothing. updateType 0 is step one and 1 is step two. An empty version leaves out the title.
struct HeaderCase {
    int channel;
    int updateType;
    const char *version;
    const char *header;
};

class WindowHeader : public WindowTest, public ::testing::WithParamInterface<HeaderCase>
{
};

// The header is rebuilt directly from the configuration; no update is started.
TEST_P(WindowHeader, NamesVersionChannelAndStep)
{
    m_Configuration.m_Channel = GetParam().channel;
    m_Configuration.m_UpdateType = GetParam().updateType;
    m_Configuration.m_Version = GetParam().version;
    m_Window->updateHeader();
    EXPECT_EQ(m_Window->m_VersionLabel->text(), GetParam().header);
}

// Expected HTML fragments. Adjacent string literals join them into one header string.
#define STEP_ONE "<div style=\"margin-top:0.2em;font-style:italic\">Step one: Updating updater</div>"
#define STEP_TWO "<div style=\"margin-top:0.2em;font-style:italic\">Step two: Updating Voxtrel client</div>"
#define TITLE(v) "<div style=\"font-weight:bold;font-size:large\">Update to Voxtrel " v "</div>"
#define CHANNEL(c) "<div style=\"margin-top:0.2em\">You are currently on <strong>" c " channel</strong>.</div>"

// Channel 5 gives "You are currently on <strong> channel</strong>." with an empty name, and the
// cases with an empty version have no title block.
INSTANTIATE_TEST_SUITE_P(
    Window, WindowHeader,
    ::testing::Values(HeaderCase{0, 0, "3.7.0", TITLE("3.7.0") CHANNEL("Stable") STEP_ONE},
                      HeaderCase{1, 1, "3.7.0", TITLE("3.7.0") CHANNEL("Beta") STEP_TWO},
                      HeaderCase{2, 0, "", CHANNEL("Alpha") STEP_ONE},
                      HeaderCase{2, 1, "", CHANNEL("Alpha") STEP_TWO},
                      HeaderCase{0, 1, "", CHANNEL("Stable") STEP_TWO},
                      HeaderCase{1, 0, "", CHANNEL("Beta") STEP_ONE},
                      HeaderCase{5, 1, "", CHANNEL("") STEP_TWO}));

// doneFrac maps to a bar value on 0..1000. 0.9996 gives 999 rather than 1000, so the fraction is
// cut, not rounded. 1.15 and 1.2 are held at 1000.
struct ProgressCase {
    qreal doneFrac;
    int value;
};

class WindowProgress : public WindowTest, public ::testing::WithParamInterface<ProgressCase>
{
};

// The root's figure passes 1 during the last steps; the bar must then be full, not stuck.
TEST_P(WindowProgress, MapsTheDoneFractionToTheBar)
{
    // The bar is moved to 0.3 first, so the 0.0 case shows that it goes back down.
    emit engine()->updateProgress(0.3);
    emit engine()->updateProgress(GetParam().doneFrac);
    EXPECT_EQ(m_Window->m_ProgressBar->value(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowProgress,
                         ::testing::Values(ProgressCase{0.0, 0}, ProgressCase{0.5, 500}, ProgressCase{0.9996, 999},
                                           ProgressCase{1.0, 1000}, ProgressCase{1.15, 1000}, ProgressCase{1.2, 1000}));

// The log stays hidden after show and is toggled by each click on Details. Messages still land in
// it while it is hidden.
TEST_F(WindowTest, WidgetTreeAndLogBehindDetails)
{
    EXPECT_EQ(m_Window->objectName(), "MainWindow");
    EXPECT_EQ(m_Window->windowTitle(), "Voxtrel 3 Client Update");
    for (const char *name : {"versionLabel", "voxtrelLabel", "banner", "totalProgressBar", "outputTextEdit",
                             "copyrightLabel", "detailsButton"})
        EXPECT_NE(m_Window->findChild<QWidget *>(name), nullptr) << name;
    EXPECT_EQ(m_Window->m_ProgressBar->maximum(), 1000);
    m_Window->show();
    EXPECT_FALSE(m_Window->m_OutputTextEdit->isVisible());
    EXPECT_TRUE(m_Window->m_LogoLabel->isVisible());
    emit engine()->message("first line");
    emit engine()->message("second line");
    EXPECT_EQ(logLines(), (QStringList{"first line", "second line"}));
    m_Window->m_DetailsButton->click();
    EXPECT_TRUE(m_Window->m_OutputTextEdit->isVisible());
    m_Window->m_DetailsButton->click();
    EXPECT_FALSE(m_Window->m_OutputTextEdit->isVisible());
}

// setUrlHandler calls the handler by its method name, so open has to be a slot. This needs
// Q_OBJECT and the moc include at the end of the file.
class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { m_Opened << url.toString(); }

public:
    QStringList m_Opened;
};

TEST_F(WindowTest, LogoAndBannerOpenTheWebSite)
{
    UrlCatcher catcher;
    // Clicks on https links reach the catcher instead of a browser. The handler is removed before
    // the catcher goes out of scope.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    m_Window->show();
    QTest::mouseClick(m_Window->m_Banner, Qt::LeftButton);
    QTest::mouseClick(m_Window->m_LogoLabel, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.m_Opened, (QStringList{MainWindow::kWebSite, MainWindow::kWebSite}));
}

// While the configuration is not ready, the start waits. The ready signal then starts the update.
// A later onStartUpdate keeps the same root and records no second start.
TEST_F(WindowTest, StartsOnceAndOnlyWhenTheConfigurationIsReady)
{
    m_Configuration.m_Ready = false;
    m_Window->onStartUpdate();
    EXPECT_EQ(engine()->m_State, UpdateEngine::PRE_INIT);
    m_Configuration.m_Ready = true;
    emit m_Configuration.ready();
    EXPECT_EQ(engine()->m_State, UpdateEngine::RUNNING);
    FakeTask *root = engine()->root();
    m_Window->onStartUpdate();
    EXPECT_EQ(engine()->root(), root);
    EXPECT_EQ(engine()->m_Log.started.size(), 1);
}

// Without a temp folder the start fails with an error box; the start timer firing while it
// is open must not try again and stack a second box.
TEST_F(WindowTest, FailedStartIsNotRetriedFromInsideItsErrorBox)
{
    // Points QDir::tempPath at a folder that does not exist, which makes the start fail.
    qputenv("TMPDIR", (temp() + "/missing").toUtf8());
    BoxAnswerer boxes(QMessageBox::Ok);
    // Calls onStartUpdate again while the error box is open, as the start timer would. Exactly one
    // "Error" title shows that no second box was stacked.
    boxes.m_OnShown = [this](QMessageBox *) { m_Window->onStartUpdate(); };
    m_Window->onStartUpdate();
    EXPECT_EQ(boxes.m_Titles, QStringList{"Error"});
    EXPECT_EQ(engine()->m_State, UpdateEngine::PRE_INIT);
}

TEST_F(WindowTest, ClosingWhileIdleClosesAtOnce)
{
    m_Window->show();
    // This would answer No if any box appeared. The empty title list shows that none did.
    BoxAnswerer boxes(QMessageBox::No);
    EXPECT_TRUE(m_Window->close());
    EXPECT_TRUE(boxes.m_Titles.isEmpty());
}

TEST_F(WindowTest, AbortQuestionAnsweredNoKeepsTheUpdateRunning)
{
    startUpdate();
    m_Window->show();
    BoxAnswerer boxes(QMessageBox::No);
    // close returns false because the No answer leaves the close event ignored.
    EXPECT_FALSE(m_Window->close());
    EXPECT_EQ(boxes.m_Titles, QStringList{"Question"});
    EXPECT_TRUE(boxes.m_Texts.value(0).contains("Are you sure you want to abort?"));
    EXPECT_EQ(engine()->m_State, UpdateEngine::RUNNING);
    EXPECT_FALSE(engine()->root()->m_CancelRequested);
    EXPECT_TRUE(m_Window->isVisible());
}

// Yes cancels; the program ends once the cancel has completed, and a second close attempt
// in between asks nothing.
TEST_F(WindowTest, AbortQuestionAnsweredYesCancelsAndEnds)
{
    startUpdate();
    // The cancel is kept pending so that the test can try a second close before endCanceled ends
    // it.
    engine()->root()->m_EndOnCancel = false;
    m_Window->show();
    BoxAnswerer boxes(QMessageBox::Yes);
    EXPECT_FALSE(m_Window->close());
    EXPECT_TRUE(engine()->root()->m_CancelRequested);
    // A second close while the cancel is pending is refused without a new question. The title
    // count stays 1.
    EXPECT_FALSE(m_Window->close());
    EXPECT_EQ(boxes.m_Titles.size(), 1);
    // The cancel is completed 50 ms later from inside exitCodeWithin's loop, which the resulting
    // exit then ends with 0.
    QTimer::singleShot(50, [this] { engine()->root()->endCanceled(); });
    EXPECT_EQ(exitCodeWithin(3000), 0);
    EXPECT_EQ(boxes.m_Titles.size(), 1) << "no cancel box after a confirmed abort";
}

// While the box is open a second end report arrives; it is logged but brings no second box.
TEST_F(WindowTest, FailedUpdateShowsOneCancelBox)
{
    startUpdate();
    // The bar is moved off 0, so its reset by the failure can be seen.
    emit engine()->updateProgress(0.4);
    BoxAnswerer boxes(QMessageBox::Ok);
    // A second end report arrives while the first box is still open.
    boxes.m_OnShown = [this](QMessageBox *) { emit engine()->updateCanceled(); };
    engine()->root()->fail();
    EXPECT_EQ(boxes.m_Titles, QStringList{"Update"});
    EXPECT_EQ(boxes.m_Texts, QStringList{"Update cancelled. Push \"Details\" to check reasons."});
    // There are two log lines, one for each end report, but the titles show only one box.
    EXPECT_EQ(logLines().filter("Update cancelled").size(), 2);
    EXPECT_EQ(m_Window->m_ProgressBar->value(), 0);
    EXPECT_FALSE(logLines().contains("User aborted update"));
    // After a failure this window starts no further update.
    m_Window->onStartUpdate();
    EXPECT_EQ(engine()->m_State, UpdateEngine::PRE_INIT) << "no second update in this process";
}

// An error shows its text in a box and adds it to the log, but the engine stays RUNNING.
TEST_F(WindowTest, EngineErrorIsLoggedAndShownWhileTheUpdateGoesOn)
{
    startUpdate();
    BoxAnswerer boxes(QMessageBox::Ok);
    emit engine()->error("disk on fire");
    EXPECT_EQ(boxes.m_Titles, QStringList{"Error"});
    EXPECT_EQ(boxes.m_Texts, QStringList{"disk on fire"});
    EXPECT_TRUE(logLines().contains("disk on fire"));
    EXPECT_EQ(engine()->m_State, UpdateEngine::RUNNING);
}

// name becomes the instance's suffix. fromEngine picks which object reports the error. exitCode is
// the code expected: 2 from the engine and 1 from the configuration.
struct FatalCase {
    const char *name;
    bool fromEngine;
    int exitCode;
};

class WindowFatal : public WindowTest, public ::testing::WithParamInterface<FatalCase>
{
};

// While the box is open, the start timer and the version answer call in: the error has ruled
// the update out (an invalid proxy would be bypassed), so neither may start it.
TEST_P(WindowFatal, ShowsTheErrorAndEndsWithItsCode)
{
    BoxAnswerer boxes(QMessageBox::Ok);
    // Imitates the start timer and the version answer calling in while the error box is open.
    boxes.m_OnShown = [this](QMessageBox *) {
        m_Window->onStartUpdate();
        emit m_Configuration.ready();
    };
    // Emitted from inside exitCodeWithin's loop, so the exit that the error leads to ends that
    // loop with its code.
    QTimer::singleShot(0, [this] {
        if (GetParam().fromEngine)
            emit engine()->fatalError("bad thing");
        else
            emit m_Configuration.fatalError("bad thing");
    });
    EXPECT_EQ(exitCodeWithin(3000), GetParam().exitCode);
    EXPECT_EQ(boxes.m_Titles, QStringList{"Error"});
    EXPECT_EQ(boxes.m_Texts, QStringList{"bad thing"});
    EXPECT_EQ(engine()->m_State, UpdateEngine::PRE_INIT);
    EXPECT_TRUE(engine()->m_Log.started.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFatal,
                         ::testing::Values(FatalCase{"Engine", true, 2}, FatalCase{"Configuration", false, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// About a second after step one the new updater is started through the start script, with
// its arguments in the file beside it, and the window closes.
TEST_F(WindowTest, StepOneStartsTheNewUpdaterAfterASecond)
{
    // Step one without a version.
    m_Configuration.m_UpdateType = 0;
    m_Configuration.m_Version.clear();
    startUpdate();
    // A bundle is placed where step one's new updater is looked for, under the configuration's
    // temp folder.
    const QString bundle = m_Configuration.m_TempDir + "/SharedSupport/update.app";
    bundletest::makeBundle(bundle, "update", "update");
    m_Window->show();
    QElapsedTimer clock;
    clock.start();
    engine()->root()->finish();
    // update.sh is looked for in QDir::tempPath and waited for up to 3 s.
    ASSERT_TRUE(vxtest::waitUntil([] { return QFile::exists(QDir::tempPath() + "/update.sh"); }, 3000));
    // 900 to 2000 ms brackets the one-second delay with room for a busy machine.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LE(clock.elapsed(), 2000);
    // The arguments file must hold exactly these four lines, each ending in a newline.
    EXPECT_EQ(read(temp() + "/vx3clientupdateargs"), "--clientupdate\nclient_macosx\n7\n#\n");
    EXPECT_TRUE(bundletest::waitForStart(bundle, "update"));
    EXPECT_FALSE(m_Window->isVisible());
}

// Helpers for the client's SharedSupport folder, where the tool applications sit.
class StepTwoEnd : public WindowTest
{
protected:
    QString shared() const { return contents() + "SharedSupport/"; }
    static QString linkTarget(const QString &link) { return QFileInfo(link).symLinkTarget(); }
};

// The tool applications' links into the client's Frameworks are made where missing, left
// alone where present, and the client is started about a second later.
TEST_F(StepTwoEnd, RepairsLibraryLinksAndStartsTheClient)
{
    // update.app has no Frameworks folder. fault_sender.app has one absolute link and one relative
    // link named stale. QtWebEngineProcess.app has only its MacOS folder.
    QDir().mkpath(shared() + "update.app/Contents");
    QDir().mkpath(shared() + "fault_sender.app/Contents/Frameworks");
    QDir().mkpath(shared() + "QtWebEngineProcess.app/Contents/MacOS");
    ASSERT_TRUE(QFile::link("/somewhere/else", shared() + "fault_sender.app/Contents/Frameworks/libQt5Core.dylib"));
    ASSERT_TRUE(QFile::link("stale", shared() + "fault_sender.app/Contents/Frameworks/libquazip.dylib"));
    // A working opener is copied into the updater bundle, as the installed one would be.
    const QString opener = shared() + "update.app/Contents/MacOS/open";
    QDir().mkpath(QFileInfo(opener).path());
    ASSERT_TRUE(QFile::copy(bundletest::builtOpener(), opener));
    const QString client = m_Root.path() + "/Voxtrel 3 Client.app";
    bundletest::makeBundle(client, "client", "client");

    startUpdate();
    m_Window->show();
    engine()->root()->finish();

    const QString updateLink = shared() + "update.app/Contents/Frameworks/libQt5Widgets.dylib";
    EXPECT_EQ(QFileInfo(updateLink).symLinkTarget(), QFileInfo(contents() + "Frameworks/libQt5Widgets.dylib").absoluteFilePath());
    // The absolute link is kept as it is, while the relative one named stale is replaced by a link
    // into the client's Frameworks.
    EXPECT_EQ(QFile::symLinkTarget(shared() + "fault_sender.app/Contents/Frameworks/libQt5Core.dylib"), "/somewhere/else");
    EXPECT_EQ(QFileInfo(shared() + "fault_sender.app/Contents/Frameworks/libquazip.dylib").symLinkTarget(),
              QFileInfo(contents() + "Frameworks/libquazip.dylib").absoluteFilePath());
    const QString web = shared() + "QtWebEngineProcess.app/Contents/MacOS/";
    // absoluteFilePath folds the "Resources/.." step, so this compares against the Data/resources
    // path.
    EXPECT_EQ(QFileInfo(web + "icudtl.dat").symLinkTarget(), QFileInfo(contents() + "Resources/../Data/resources/icudtl.dat").absoluteFilePath());
    EXPECT_TRUE(QFileInfo(web + "qtwebengine_locales").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(shared() + "addon_setup.app")) << "no tool application is made up";

    // finish does not start the client at once; the start comes later and is waited for.
    EXPECT_FALSE(QFile::exists(bundletest::startedMarker(client, "client")));
    EXPECT_TRUE(bundletest::waitForStart(client, "client"));
    EXPECT_FALSE(m_Window->isVisible());
}

// answer is the button pressed. written and notWritten are the marker files expected in the temp
// folder, for example Yes writes vx3_force_update and not vx3_force_update_check.
struct RebootCase {
    const char *name;
    QMessageBox::StandardButton answer;
    const char *written;
    const char *notWritten;
};

class RebootQuestion : public WindowTest, public ::testing::WithParamInterface<RebootCase>
{
};

// The updater restarts nothing itself: the marker tells the client what the user chose, and
// a finished update then starts no next program.
TEST_P(RebootQuestion, LeavesTheMarkerOfTheAnswerAndEnds)
{
    startUpdate();
    BoxAnswerer boxes(GetParam().answer);
    // Queued, so the question runs inside exitCodeWithin's loop, and the end of the program after
    // the answer ends that loop with 0.
    QTimer::singleShot(0, m_Window, &MainWindow::onRebootWithConfirmation);
    EXPECT_EQ(exitCodeWithin(3000), 0);
    EXPECT_EQ(boxes.m_Titles, QStringList{"Confirm reboot"});
    EXPECT_TRUE(QFile::exists(temp() + "/" + GetParam().written));
    EXPECT_FALSE(QFile::exists(temp() + "/" + GetParam().notWritten));
    // A step-one finish would normally write update.sh about a second later. Spinning for 1300 ms
    // covers that delay, so the missing script shows that nothing was started.
    m_Configuration.m_UpdateType = 0;
    engine()->root()->finish();
    vxtest::spinFor(1300);
    EXPECT_FALSE(QFile::exists(temp() + "/update.sh"));
}

INSTANTIATE_TEST_SUITE_P(Window, RebootQuestion,
                         ::testing::Values(RebootCase{"Yes", QMessageBox::Yes, "vx3_force_update", "vx3_force_update_check"},
                                           RebootCase{"No", QMessageBox::No, "vx3_force_update_check", "vx3_force_update"}),
                         [](const auto &info) { return std::string(info.param.name); });

// An install command's restart request reaches the window queued, once per task however
// often the task runs its command.
TEST_F(WindowTest, InstallCommandsRestartRequestAsksTheUser)
{
    InstallCommand command{"setup", {}, true};
    PrePostInstallTaskSpecification task(&command, &m_Configuration, nullptr, 0.1);
    // The function is created twice, as a task that runs its command twice would do. Each result
    // is deleted at once.
    delete task.createFunc();
    delete task.createFunc();
    BoxAnswerer boxes(QMessageBox::No);
    // Emitted directly. The empty title list right after it shows that the question is only
    // queued.
    emit task.rebootWithConfirmation();
    EXPECT_TRUE(boxes.m_Titles.isEmpty()) << "asked from the event loop, not inside the signal";
    EXPECT_EQ(exitCodeWithin(3000), 0);
    // Lets the rest of the queued work settle after the loop has ended.
    vxtest::spinFor(100);
    EXPECT_EQ(boxes.m_Titles, QStringList{"Confirm reboot"});
    // The No answer leaves the same marker as in RebootQuestion's No case.
    EXPECT_TRUE(QFile::exists(temp() + "/vx3_force_update_check"));
}

TEST_F(WindowTest, MarkerFilesGoAtStartOfStepOneOnly)
{
    // Both markers are rewritten before each pass. Step two (type 1) keeps them, and step one
    // (type 0) removes them.
    for (int type : {1, 0}) {
        write(temp() + "/vx3_force_update");
        write(temp() + "/vx3_force_update_check");
        m_Configuration.m_UpdateType = type;
        m_Window->delete_force_update_files();
        EXPECT_EQ(QFile::exists(temp() + "/vx3_force_update"), type == 1);
        EXPECT_EQ(QFile::exists(temp() + "/vx3_force_update_check"), type == 1);
    }
}

TEST_F(WindowTest, MarkerThatCannotBeWrittenIsReported)
{
    // A directory in the marker's place makes the write fail. The failure adds exactly one log
    // line.
    QDir().mkpath(temp() + "/vx3_force_update_check");
    m_Window->write_force_update_file("vx3_force_update_check");
    EXPECT_EQ(logLines(), QStringList{"Failed to store force update notice"});
}

} // namespace

#include "mainwindow_test.moc"
