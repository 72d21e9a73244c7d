// Developer tool behind scripts/screenshots: shows the real window, driven by a scripted
// engine, in each state a user meets and writes one PNG per state. Boxes are separate
// windows, so those states are taken from the screen (run it under Xvfb).
//
//   window_screenshots OUTDIR TRANSLATIONSDIR LOCALE
#include "../engine/scriptedengine.h"
#include "configuration.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>

namespace {

// Gives typed access to the scripted engine the window is built with, kept while the base
// constructor's argument is evaluated.
class ShotWindow : public MainWindow
{
public:
    explicit ShotWindow(Configuration *configuration)
        : MainWindow(configuration, m_Scripted = new ScriptedEngine(configuration, nullptr))
    {
    }
    ScriptedEngine *m_Scripted;
};

// Set from the first argument in main before any picture is saved.
QString s_OutDir;
// Counts pictures that could not be made or written. Any count above zero makes the exit code 1.
int s_Failures = 0;

// Twenty rounds of at most 10 ms each, about 200 ms in all, let layout and painting finish before
// a grab.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(const QPixmap &pixmap, const char *name)
{
    const QString path = s_OutDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    // An empty grab counts as a failure, just like a failed write.
    if (pixmap.isNull() || !pixmap.save(path)) {
        std::fprintf(stderr, "window_screenshots: cannot write %s\n", qPrintable(path));
        ++s_Failures;
        return;
    }
    // Each written path goes to stdout on its own line.
    std::printf("%s\n", qPrintable(path));
}

// Grabs the widget itself, not the screen, so boxes never appear in these pictures.
void shootWindow(QWidget *window, const char *name)
{
    settle();
    save(window->grab(), name);
}

// Takes the screen region of the window and the box over it, then presses `answer`.
void shootBoxOver(QWidget *window, const std::function<void()> &openBox, QMessageBox::StandardButton answer,
                  const char *name)
{
    // The poll is started before openBox, because openBox can block in the box's own event loop.
    // The timer fires inside that loop, takes the picture and presses the answer, so openBox
    // returns. It stops at the first box, so each call takes one picture.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        settle();
        // The union of the window and box frames, widened by 8 pixels on each side.
        const QRect area = window->frameGeometry().united(box->frameGeometry()).adjusted(-8, -8, 8, 8);
        // Window id 0 takes the region from the whole screen, which is why a display such as Xvfb
        // is needed.
        save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), name);
        box->button(answer)->click();
    });
    poll.start(50);
    openBox();
    settle();
}

void showLog(ShotWindow &window, const QStringList &lines)
{
    for (const QString &line : lines)
        emit window.m_Scripted->message(line);
}

} // namespace

int main(int argc, char **argv)
{
    // Wrong usage ends with code 2, which is kept apart from the 1 for failed pictures.
    if (argc != 4) {
        std::fputs("Usage: window_screenshots OUTDIR TRANSLATIONSDIR LOCALE\n", stderr);
        return 2;
    }
    // Only the pictures are of interest here, not the window's diagnostic lines.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTemporaryDir root;
    // Set before the application is created, so every temporary path used by the program falls
    // inside the temporary root.
    qputenv("TMPDIR", root.path().toUtf8());
    QApplication app(argc, argv);
    s_OutDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(s_OutDir);
    QLocale::setDefault(QLocale(QString::fromLocal8Bit(argv[3])));
    QTranslator translator;
    QTranslator qtTranslator;
    // The files are named update_ and qt_ followed by the locale, read from the translations
    // folder.
    translator.load(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/update_") + QString::fromLocal8Bit(argv[3]));
    qtTranslator.load(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/qt_") + QString::fromLocal8Bit(argv[3]));
    app.installTranslator(&translator);
    app.installTranslator(&qtTranslator);

    // The window's engine records its session in a bundle tree of its own.
    const QString macos = root.path() + QStringLiteral("/Client.app/Contents/SharedSupport/update.app/Contents/MacOS");
    QDir().mkpath(macos);
    // Set before the configuration is constructed.
    Configuration::setApplicationDir(macos);
    Configuration configuration;
    // Beta channel, version 3.7.0, already ready, so onStartUpdate starts at once.
    configuration.m_Channel = 1;
    configuration.m_Version = QStringLiteral("3.7.0");
    configuration.m_VersionNr = 3070;
    configuration.m_ClientType = QStringLiteral("update_macosx");
    configuration.m_Ready = true;

    // Only the first line goes through tr; the others stay as given.
    const QStringList download{
        QObject::tr("Starting update process for updater"),
        QStringLiteral("Download / check product ini"),
        QStringLiteral("Compiling download and replace list for updater"),
        QStringLiteral("Downloading files"),
        QStringLiteral("Downloading update_macosx/SharedSupport/update.app/Contents/MacOS/update._lzma2_"),
    };
    {
        ShotWindow window(&configuration);
        window.updateHeader();
        window.show();
        shootWindow(&window, "start");

        window.onStartUpdate();
        showLog(window, download);
        emit window.m_Scripted->updateProgress(0.35);
        window.m_DetailsButton->click();
        shootWindow(&window, "downloading");

        // Answering No keeps the window and the running update for the next picture.
        shootBoxOver(&window, [&] { window.close(); }, QMessageBox::No, "abort_question");

        showLog(window, {QStringLiteral("Removed temporary update.ini"), QStringLiteral("Update successfully finished")});
        // A figure above 1 still fills the bar.
        emit window.m_Scripted->updateProgress(1.15);
        shootWindow(&window, "step_one_done");
    }
    {
        // Step two gets a new window. The first one is destroyed at the end of its scope.
        configuration.m_UpdateType = 1;
        ShotWindow window(&configuration);
        window.updateHeader();
        window.show();
        window.onStartUpdate();
        window.m_DetailsButton->click();
        showLog(window, {QStringLiteral("Replacing MacOS/Voxtrel 3 Client"), QStringLiteral("Remove temporary files..."),
                         QStringLiteral("Temporary files removed."), QStringLiteral("Update successfully finished")});
        emit window.m_Scripted->updateProgress(1.0);
        shootWindow(&window, "step_two_done");

        showLog(window, {QStringLiteral("Unable to download client/MacOS/Voxtrel 3 Client._lzma2_")});
        // The failure opens the cancel box, which is pictured and then answered with Ok.
        shootBoxOver(&window, [&] { window.m_Scripted->root()->fail(); }, QMessageBox::Ok, "error");
    }
    return s_Failures == 0 ? 0 : 1;
}
