// The updater's only window: the target version, channel and step, one overall progress bar
// and, behind "Details", the log of the update's messages. It owns and starts the engine,
// asks before an abort, and acts when the update ends: after step one it starts the new
// updater, after step two it repairs the tool applications' library links and restarts the
// client. Its answers to the user are boxes that block, so nothing here may run twice by
// re-entry while one is open: the flags guard the end paths and the cancel box.
#pragma once

#include <QWidget>

class Configuration;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class UpdateEngine;
class UrlClickLabel;

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(Configuration *configuration);
    ~MainWindow() override;

    void updateHeader();
    void write_force_update_file(const QString &name);
    void delete_force_update_files();

    // Makes the links from the client's tool applications to its libraries, which a client
    // update does not carry, in the installation whose Contents folder is `installDir`.
    static void repairClientLinks(const QString &installDir);

    static MainWindow *s_Instance;
    static const char kWebSite[];

    Configuration *m_Configuration;
    UpdateEngine *m_Engine;
    bool m_Finished = false;
    bool m_AbortRequested = false;
    bool m_Started = false;
    bool m_RebootPending = false;
    // A fatal error is being reported: the program ends once its box is closed, and no update
    // may start behind the box.
    bool m_Ending = false;

    QLabel *m_VersionLabel;
    UrlClickLabel *m_LogoLabel;
    UrlClickLabel *m_Banner;
    QProgressBar *m_ProgressBar;
    QTextEdit *m_OutputTextEdit;
    QLabel *m_CopyrightLabel;
    QPushButton *m_DetailsButton;

public slots:
    void onRebootWithConfirmation();
    void onFatalError(QString errorMessage);
    void onStartUpdate();
    void onStartNewUpdater();
    void onAppendText(QString text);
    void onUpdateFinished();
    void onUpdateCanceled();

protected:
    // Tests put a scripted engine in place of the real one.
    MainWindow(Configuration *configuration, UpdateEngine *engine);

    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void connectEngine();
    void connectConfiguration();
    void buildWidgets();
    void onEngineError(const QString &text);
    void endAfterBox(const QString &text, int exitCode);
    void onProgress(qreal doneFrac);
    void scrollLogToEnd();
    void startClient();
};
