#include "nginxserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace e2etest {

namespace {

// Ties the server's life to the test program's.
class ChildOfTest : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool answers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(200);
}

QString configuration(const QString &root, const QString &stateDir, int port, const QString &rate)
{
    QFile file(QStringLiteral(VX_SOURCE_DIR "/deploy/nginx/voxtrel-release.conf.in"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("@STATE@"), stateDir)
        .replace(QStringLiteral("@ROOT@"), root)
        .replace(QStringLiteral("@PORT@"), QString::number(port))
        .replace(QStringLiteral("@RATE@"), rate)
        .replace(QStringLiteral("@USER_LINE@"), ::getuid() == 0 ? QStringLiteral("user root root;") : QString());
    return text;
}

} // namespace

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::executable()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/sbin"});
    return found;
}

bool NginxServer::start(const QString &root, const QString &stateDir, const QString &rate,
                        QString &error)
{
    m_StateDir = stateDir;
    QDir().mkpath(stateDir);
    for (int attempt = 0; attempt < 5 && !m_Process; ++attempt) {
        const int port = freePort();
        QFile config(stateDir + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1").arg(config.fileName());
            return false;
        }
        config.write(configuration(QDir(root).absolutePath(), stateDir, port, rate).toUtf8());
        config.close();
        auto *process = new ChildOfTest;
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(executable(), {"-p", stateDir, "-c", config.fileName(), "-e",
                                      stateDir + QStringLiteral("/error.log"), "-g", "daemon off;"});
        process->waitForStarted(5000);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && process->state() == QProcess::Running && !answers(port))
            QThread::msleep(50);
        if (process->state() == QProcess::Running && answers(port)) {
            m_Process = process;
            m_Port = port;
            return true;
        }
        process->kill();
        process->waitForFinished(2000);
        QFile log(stateDir + QStringLiteral("/error.log"));
        log.open(QIODevice::ReadOnly);
        error = QStringLiteral("nginx did not start (state %1): %2 %3")
                    .arg(int(process->state()))
                    .arg(QString::fromUtf8(process->readAll()), QString::fromUtf8(log.readAll()));
        delete process;
    }
    return false;
}

void NginxServer::stop()
{
    if (!m_Process)
        return;
    m_Process->terminate();
    if (!m_Process->waitForFinished(5000)) {
        m_Process->kill();
        m_Process->waitForFinished(2000);
    }
    delete m_Process;
    m_Process = nullptr;
}

QString NginxServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_Port).arg(path);
}

QList<Transfer> NginxServer::transfers() const
{
    QList<Transfer> out;
    QFile log(m_StateDir + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            out << Transfer{QString::fromUtf8(fields[0]), fields[1].toInt(), fields[2].toLongLong()};
    }
    return out;
}

} // namespace e2etest
