/*
 * Builds the update window, connects it to the engine's and the configuration's signals, and turns
 * the engine's reports into log lines, boxes, progress and exit codes. An update starts only
 * through onStartUpdate, reached from the start timer or the configuration's ready signal, and
 * only once. It ends along one of a few paths: a fatal error ends the program after a box, a
 * cancel either quits or resets the engine, and a finish starts the next program after a short
 * delay. The window's flags decide which of these paths may still run while a blocking box is
 * open.
 */
#include "mainwindow.h"

#include "notice.h"

#include "configuration.h"
#include "processtools.h"
#include "updateengine.h"
#include "urlclicklabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The bar counts in thousandths of the whole update, so a fraction of 0.4321 shows as 432.
const int kProgressRange = 1000;
// Pause between the end of an update and the start of the next program, after which the window
// closes.
const int kNextProgramDelayMs = 1000;
// The same 2 that the usage text gives for an update error.
const int kExitUpdateFailed = 2;
// Names of empty marker files in the temp folder: the first is left when the user agrees to
// restart, the second when the update is held back until a restart.
const char kForceUpdate[] = "vx3_force_update";
const char kForceUpdateCheck[] = "vx3_force_update_check";

// Each of these tool applications below SharedSupport gets a link to every one of the Qt module
// libraries listed next.
const char *const kToolApps[] = {"update", "addon_setup", "fault_sender", "QtWebEngineProcess"};
const char *const kQtModules[] = {
    "Core", "Gui", "Widgets", "Network", "PrintSupport", "Sql", "Svg", "Quick", "QuickWidgets",
    "Qml", "WebChannel", "WebEngineCore", "WebEngineWidgets", "Positioning", "DBus", "SerialPort",
};
// Files that QtWebEngineProcess finds beside its executable, linked into the client's
// Data/resources folder.
const char *const kWebEngineResources[] = {
    "icudtl.dat", "qtwebengine_resources.pak", "qtwebengine_resources_100p.pak",
    "qtwebengine_resources_200p.pak",
};

// One cancel box at a time for the whole process: a second end report while it is open
// must not stack a second box on top of it.
bool s_CancelBoxOpen = false;

// A link left by an earlier release may point elsewhere; it is replaced, once.
void repairLink(const QString &target, const QString &link)
{
    // The first attempt succeeds only where nothing exists at `link` yet; otherwise the old entry
    // is removed and one more attempt is made. When the removal fails, the old entry stays and
    // nothing is logged.
    if (QFile::link(target, link))
        return;
    if (!QFile::remove(link))
        return;
    if (!QFile::link(target, link))
        qDebug() << "Failed to create symlink" << target << "->" << link;
}

} // namespace

// Set by the constructor of the newest window; the destructor clears it only if no later window
// has taken its place.
MainWindow *MainWindow::s_Instance = nullptr;
const char MainWindow::kWebSite[] = "https://www.voxtrel.example/";

// The engine is made without a parent and adopted by the window in the other constructor, so
// destroying the window deletes it.
MainWindow::MainWindow(Configuration *configuration)
    : MainWindow(configuration, new UpdateEngine(configuration, nullptr))
{
}

MainWindow::MainWindow(Configuration *configuration, UpdateEngine *engine)
    : QWidget(nullptr)
    , m_Configuration(configuration)
    , m_Engine(engine)
{
    m_Engine->setParent(this);
    s_Instance = this;
    connectEngine();
    buildWidgets();
    connectConfiguration();
    m_LogoLabel->setUrl(QLatin1String(kWebSite));
    m_Banner->setUrl(QLatin1String(kWebSite));
    // The logo stays hidden until showEvent has sized it to the header, and the log until Details
    // is pressed.
    m_LogoLabel->hide();
    m_OutputTextEdit->hide();
}

MainWindow::~MainWindow()
{
    if (s_Instance == this)
        s_Instance = nullptr;
}

void MainWindow::connectEngine()
{
    connect(m_Engine, &UpdateEngine::error, this, &MainWindow::onEngineError);
    connect(m_Engine, &UpdateEngine::fatalError, this, &MainWindow::onFatalError);
    connect(m_Engine, &UpdateEngine::updateProgress, this, &MainWindow::onProgress);
    connect(m_Engine, &UpdateEngine::message, this, &MainWindow::onAppendText);
    connect(m_Engine, &UpdateEngine::updateFinished, this, &MainWindow::onUpdateFinished);
    connect(m_Engine, &UpdateEngine::updateCanceled, this, &MainWindow::onUpdateCanceled);
}

void MainWindow::connectConfiguration()
{
    // A configuration error ends the program with exit code 1, the usage text's code for a command
    // line or configuration error.
    connect(m_Configuration, &Configuration::fatalError, this, [this](const QString &text) {
        qWarning() << "Configuration error:" << text;
        endAfterBox(text, 1);
    });
    // The second way into onStartUpdate besides the start timer: whichever call arrives while the
    // configuration is ready starts the update, and any later one is turned away by m_Started.
    connect(m_Configuration, &Configuration::ready, this, &MainWindow::onStartUpdate);
}

void MainWindow::buildWidgets()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(tr("Voxtrel 3 Client Update"));
    resize(486, 298);

    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // A fixed-size layout holds the window at the size its contents ask for, so showing or hiding
    // the log grows or shrinks the window instead of squeezing the other widgets.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);

    auto *horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_VersionLabel = new QLabel(this);
    m_VersionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_VersionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_VersionLabel->setTextFormat(Qt::RichText);
    m_VersionLabel->setWordWrap(true);
    m_LogoLabel = new UrlClickLabel(this);
    m_LogoLabel->setObjectName(QStringLiteral("voxtrelLabel"));
    m_LogoLabel->setPixmap(QPixmap(QStringLiteral(":/voxtrel_logo")));
    m_LogoLabel->setScaledContents(true);
    m_LogoLabel->setCursor(Qt::PointingHandCursor);
    horizontalLayout_2->addWidget(m_VersionLabel, 1);
    horizontalLayout_2->addWidget(m_LogoLabel);
    verticalLayout->addLayout(horizontalLayout_2);

    m_Banner = new UrlClickLabel(this);
    m_Banner->setObjectName(QStringLiteral("banner"));
    m_Banner->setMinimumSize(468, 60);
    m_Banner->setPixmap(QPixmap(QStringLiteral(":/voxtrel_banner")));
    m_Banner->setScaledContents(true);
    m_Banner->setCursor(Qt::PointingHandCursor);
    verticalLayout->addWidget(m_Banner);

    m_ProgressBar = new QProgressBar(this);
    m_ProgressBar->setObjectName(QStringLiteral("totalProgressBar"));
    m_ProgressBar->setRange(0, kProgressRange);
    m_ProgressBar->setValue(0);
    m_ProgressBar->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(m_ProgressBar);

    m_OutputTextEdit = new QTextEdit(this);
    m_OutputTextEdit->setObjectName(QStringLiteral("outputTextEdit"));
    m_OutputTextEdit->setMaximumHeight(100);
    m_OutputTextEdit->setReadOnly(true);
    // Without wrapping, long lines scroll sideways, which is why onAppendText puts the view back
    // at the left edge.
    m_OutputTextEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_OutputTextEdit->setTabChangesFocus(true);
    verticalLayout->addWidget(m_OutputTextEdit);

    auto *horizontalLayout_3 = new QHBoxLayout;
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_CopyrightLabel = new QLabel(this);
    m_CopyrightLabel->setObjectName(QStringLiteral("copyrightLabel"));
    m_CopyrightLabel->setTextFormat(Qt::RichText);
    m_CopyrightLabel->setText(QStringLiteral("<small>")
                              + tr("© Voxtrel. All rights reserved. <a href=\"%1\">voxtrel.example</a>")
                                    .arg(QLatin1String(kWebSite))
                              + QStringLiteral("</small>"));
    m_CopyrightLabel->setOpenExternalLinks(true);
    horizontalLayout_3->addWidget(m_CopyrightLabel);
    horizontalLayout_3->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_DetailsButton = new QPushButton(tr("Details"), this);
    m_DetailsButton->setObjectName(QStringLiteral("detailsButton"));
    m_DetailsButton->setCheckable(true);
    horizontalLayout_3->addWidget(m_DetailsButton);
    verticalLayout->addLayout(horizontalLayout_3);

    setTabOrder(m_OutputTextEdit, m_DetailsButton);
    // The checkable button shows the log while it is checked. The scroll to the end is queued so
    // that it runs after the toggle has made the log visible; when the click hid the log,
    // scrollLogToEnd does nothing.
    connect(m_DetailsButton, &QPushButton::toggled, m_OutputTextEdit, &QTextEdit::setVisible);
    connect(m_DetailsButton, &QPushButton::clicked, this, &MainWindow::scrollLogToEnd, Qt::QueuedConnection);
}

void MainWindow::updateHeader()
{
    QString header;
    // Without a version text the heading line is left out; a channel number outside 0 to 2 leaves
    // the channel name empty in the sentence.
    if (!m_Configuration->m_Version.isEmpty())
        header += QStringLiteral("<div style=\"font-weight:bold;font-size:large\">")
            + tr("Update to Voxtrel %1").arg(m_Configuration->m_Version) + QStringLiteral("</div>");
    QString channel;
    switch (m_Configuration->m_Channel) {
    case 0: channel = tr("Stable"); break;
    case 1: channel = tr("Beta"); break;
    case 2: channel = tr("Alpha"); break;
    default: break;
    }
    header += QStringLiteral("<div style=\"margin-top:0.2em\">")
        + tr("You are currently on <strong>%1 channel</strong>.").arg(channel) + QStringLiteral("</div>");
    // Any type other than 0 is called step two, the same split that onUpdateFinished uses to
    // choose the next program.
    header += QStringLiteral("<div style=\"margin-top:0.2em;font-style:italic\">")
        + (m_Configuration->m_UpdateType != 0 ? tr("Step two: Updating Voxtrel client")
                                              : tr("Step one: Updating updater"))
        + QStringLiteral("</div>");
    m_VersionLabel->setText(header);
}

// A square logo as high as the header beside it.
void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const int h = m_VersionLabel->height();
    m_LogoLabel->setMaximumWidth(h);
    m_LogoLabel->setMaximumHeight(h);
    m_LogoLabel->show();
}

void MainWindow::onStartUpdate()
{
    qDebug() << "onStartUpdate" << m_Finished << m_Started << m_Ending;
    // An update that has finished, has started, or has been ruled out by a fatal error is not
    // started again, nor is one the engine already runs.
    if (m_Finished || m_Started || m_Ending)
        return;
    if (m_Engine->isActive()) {
        qDebug() << "Session already active";
        return;
    }
    // Not being ready is not final here: the configuration's ready signal calls this method again.
    if (!m_Configuration->m_Ready) {
        qDebug() << "Aborting start update, configuration not yet ready";
        return;
    }
    // Set first: a failing initialisation shows a box whose event loop lets the start timer
    // or the configuration's `ready` call in again, which would initialise a second time
    // and stack a second box on the first.
    m_Started = true;
    // A failed initialisation leaves m_Started set, so neither caller retries it in this run.
    if (m_Engine->initialize()) {
        qDebug() << "Update engine initialized";
        m_Engine->startUpdate();
    }
}

// The log reads from the left: the cursor, which the view follows, goes to the start of the
// new line instead of the end of a long one.
void MainWindow::onAppendText(QString text)
{
    // Unattended, stderr is the window's log: the reasons come before the end that they explain.
    Notice::report(text);
    // What the user read is what support needs to read in the run log.
    qDebug() << "Window:" << text;
    m_OutputTextEdit->append(text);
    QTextCursor cursor = m_OutputTextEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_OutputTextEdit->setTextCursor(cursor);
    m_OutputTextEdit->horizontalScrollBar()->setValue(0);
}

void MainWindow::onEngineError(const QString &text)
{
    // The text goes into the log first, so unattended runs still record it, and a box is added
    // only when someone is there to close it.
    onAppendText(text);
    if (!Notice::unattended())
        QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok);
}

// The root's figure passes 1 during the last steps (its weights add up to more than 1);
// the bar ignores values beyond its range, so it would stall there instead of being full.
void MainWindow::onProgress(qreal doneFrac)
{
    // Example: the client chain's figure of 1.2 gives 1200 and is clamped to 1000; a negative
    // figure shows as 0.
    m_ProgressBar->setValue(qBound(0, static_cast<int>(doneFrac * kProgressRange), kProgressRange));
}

void MainWindow::scrollLogToEnd()
{
    if (m_OutputTextEdit->isVisible())
        m_OutputTextEdit->verticalScrollBar()->setValue(m_OutputTextEdit->verticalScrollBar()->maximum());
}

void MainWindow::onFatalError(QString errorMessage)
{
    qWarning() << "Update error:" << errorMessage;
    // An engine failure ends the program with exit code 2, the usage text's code for an update
    // error.
    endAfterBox(errorMessage, 2);
}

// The box's own event loop lets the start timer and the configuration's `ready` in; the flag
// keeps them from starting an update that the error has ruled out (without its proxy, say).
void MainWindow::endAfterBox(const QString &text, int exitCode)
{
    // Set before the box opens, because the box's event loop is where a late start would slip in.
    m_Ending = true;
    Notice::critical(this, tr("Error"), text);
    // Reached only after the box returns, so the message has been read before the program ends.
    QCoreApplication::exit(exitCode);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With no session running, the window closes at once.
    if (!m_Engine->isActive()) {
        event->accept();
        return;
    }
    // While an update runs, the window never closes here: after a Yes, the engine's cancel report
    // reaches onUpdateCanceled, which quits.
    event->ignore();
    // A second close attempt while the cancel is under way asks nothing again.
    if (m_AbortRequested)
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Question"), tr("<p>Update in progress.</p><p>Are you sure you want to abort?</p>"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        m_AbortRequested = true;
        m_Engine->cancelUpdate();
    }
}

void MainWindow::onUpdateCanceled()
{
    // An abort the user asked for ends here, and quit gives exit code 0.
    if (m_AbortRequested) {
        QCoreApplication::quit();
        return;
    }
    // Otherwise the engine cancelled by itself: it is reset, and the window stays open so the user
    // can read the reasons.
    m_Finished = false;
    m_Engine->resetAfterCancel();
    onAppendText(tr("Update cancelled"));
    m_ProgressBar->setValue(0);
    if (Notice::unattended()) {
        // The session stays for the next start, as after a box.
        m_Ending = true;
        QCoreApplication::exit(kExitUpdateFailed);
        return;
    }
    // A second cancel report that arrives through the open box's event loop only adds its log
    // line.
    if (s_CancelBoxOpen)
        return;
    s_CancelBoxOpen = true;
    QMessageBox::critical(this, tr("Update"), tr("Update cancelled. Push \"Details\" to check reasons."),
                          QMessageBox::Ok);
    s_CancelBoxOpen = false;
}

void MainWindow::onUpdateFinished()
{
    qDebug() << "onUpdateFinished";
    // Set first, so that a start timer or ready signal arriving later cannot start the update
    // again.
    m_Finished = true;
    // With a restart pending, onRebootWithConfirmation has already decided how the program ends.
    if (m_RebootPending)
        return;
    Notice::report(m_Configuration->m_UpdateType == 0
                       ? tr("Step one finished: the new updater installs version %1").arg(m_Configuration->m_VersionNr)
                       : tr("Update to version %1 finished").arg(m_Configuration->m_VersionNr));
    // Step one hands over to the new updater, which runs step two; after step two the client's
    // links are repaired before the client starts.
    if (m_Configuration->m_UpdateType == 0) {
        QTimer::singleShot(kNextProgramDelayMs, this, &MainWindow::onStartNewUpdater);
        return;
    }
    repairClientLinks(m_Configuration->m_InstallDir);
    QTimer::singleShot(kNextProgramDelayMs, this, &MainWindow::startClient);
}

// The tool applications inside the client bundle load Qt from the client's own Frameworks
// folder through relative links, which a client update may not carry.
void MainWindow::repairClientLinks(const QString &installDir)
{
    // The concatenation expects installDir to end with a separator. Each link is relative: from
    // SharedSupport/<tool>.app/Contents/Frameworks, four levels up is installDir, so
    // libQt5Core.dylib in update.app resolves to installDir/Frameworks/libQt5Core.dylib.
    const QString base = installDir + QStringLiteral("SharedSupport/");
    const QString prefix = QStringLiteral("../../../../Frameworks/");
    for (const char *tool : kToolApps) {
        const QString dir = base + QLatin1String(tool) + QStringLiteral(".app/Contents/Frameworks");
        for (const char *module : kQtModules) {
            const QString lib = QStringLiteral("libQt5") + QLatin1String(module) + QStringLiteral(".dylib");
            const QString link = dir + QLatin1Char('/') + lib;
            // An existing link is kept as it stands and only missing ones are made; mkdir makes
            // just the last folder of the path.
            if (QFile::exists(link))
                continue;
            QDir().mkdir(dir);
            QFile::link(prefix + lib, link);
            qDebug() << "Creating tools framework symlink:" << prefix + lib << link;
        }
    }
    // These links may exist from an earlier release with another target, so repairLink replaces
    // them instead of skipping them.
    repairLink(prefix + QStringLiteral("libquazip.dylib"),
               base + QStringLiteral("fault_sender.app/Contents/Frameworks/libquazip.dylib"));
    const QString dir2 = base + QStringLiteral("QtWebEngineProcess.app/Contents/MacOS/");
    // The same four levels up from QtWebEngineProcess.app/Contents/MacOS reach installDir, so each
    // resource resolves into installDir/Data/resources.
    for (const char *name : kWebEngineResources)
        repairLink(QStringLiteral("../../../../Data/resources/") + QLatin1String(name), dir2 + QLatin1String(name));
    repairLink(QStringLiteral("../../../../qtwebengine_locales"), dir2 + QStringLiteral("qtwebengine_locales"));
}

void MainWindow::startClient()
{
    // Only update type 1 starts the client and closes the window; any other type returns with the
    // window open.
    if (m_Configuration->m_UpdateType != 1)
        return;
    ProcessTools::startVx3Client(m_Configuration->m_InstallDir);
    close();
}

void MainWindow::onStartNewUpdater()
{
    qDebug() << "onStartNewUpdater";
    // The new updater gets step two's arguments in the usage text's form: --clientupdate, the type
    // from Configuration::defaultClientType(1), the version number, and the version text or "#"
    // when there is none.
    QStringList arguments{
        QStringLiteral("--clientupdate"), Configuration::defaultClientType(1),
        QString::number(m_Configuration->m_VersionNr),
        m_Configuration->m_Version.isEmpty() ? QStringLiteral("#") : m_Configuration->m_Version};
    if (Notice::unattended())
        arguments << QStringLiteral("--unattended");
    // The new updater is started from the temp folder, where step one assembled it, and this
    // window then closes.
    ProcessTools::startClientUpdater(m_Configuration->m_TempDir, arguments);
    close();
}

// The updater does not restart the computer itself; the marker tells the client what the
// user chose.
void MainWindow::onRebootWithConfirmation()
{
    qDebug() << "onRebootWithConfirmation";
    // Set first, so that the update's finish report does not start the next program behind the
    // reboot question.
    m_RebootPending = true;
    if (Notice::unattended()) {
        // Nobody is there to agree: the update is held back until a restart, as after "No".
        write_force_update_file(QLatin1String(kForceUpdateCheck));
        Notice::report(tr("A computer restart is required to proceed with the client update; the update is cancelled"));
        QCoreApplication::exit(kExitUpdateFailed);
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm reboot"),
        tr("<p>A computer restart is required to proceed with the client update. If you do not "
           "reboot now, the Voxtrel update will be cancelled.</p><p>Do you want to reboot now?</p>"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Yes leaves the agreed-restart marker and No the waiting one; either way the program quits
    // with exit code 0.
    if (answer == QMessageBox::Yes) {
        write_force_update_file(QLatin1String(kForceUpdate));
        QApplication::beep();
    } else {
        write_force_update_file(QLatin1String(kForceUpdateCheck));
    }
    QCoreApplication::quit();
}

void MainWindow::write_force_update_file(const QString &name)
{
    // Opening for writing creates the file or empties an existing one; nothing is written, so only
    // its existence carries meaning, and it is closed when the QFile goes out of scope.
    QFile file(Configuration::tempFile(name));
    if (!file.open(QIODevice::WriteOnly)) {
        onAppendText(tr("Failed to store force update notice"));
        qDebug() << "Failed to store force update notice";
    }
}

void MainWindow::delete_force_update_files()
{
    qDebug() << "delete_force_update_files" << m_Configuration->m_UpdateType;
    // Only step one removes both markers; step two leaves them as they are.
    if (m_Configuration->m_UpdateType != 0)
        return;
    QFile::remove(Configuration::tempFile(QLatin1String(kForceUpdate)));
    QFile::remove(Configuration::tempFile(QLatin1String(kForceUpdateCheck)));
}
