/*
 * Runs nginx over a release tree for a test and reads back what it served. start and
 * startProduction each hand launch a callback that fills a template from deploy/nginx with two
 * freshly probed ports and writes it into the state folder. launch then starts nginx in the
 * foreground on that file, and keeps the process only once the plain port accepts connections.
 * checkProduction writes the same production files but only runs nginx -t on them. The state
 * folder holds the configuration, pid, error log and access log, and transfers parses the access
 * log.
 */
#include "nginxserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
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
    // Runs in the child between fork and exec, so the death signal is set on nginx itself: when
    // the test program dies, the kernel sends nginx SIGTERM.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// Asks the kernel for an unused loopback port by listening on port 0, then frees it again when the
// probe goes out of scope, so that nginx can bind it; returns 0 when listening fails.
int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// True once a TCP connection to the loopback port succeeds within 200 ms; launch polls this to
// learn when nginx is listening.
bool answers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(200);
}

// Empty when the template cannot be read, which makes every later replace do nothing and yields an
// empty configuration text.
QString readTemplate(const QString &name)
{
    QFile file(QStringLiteral(VX_SOURCE_DIR "/deploy/nginx/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Workers of a master started by root run as another user unless told otherwise, and could
// not read the test's private folders.
QString userLine()
{
    return ::getuid() == 0 ? QStringLiteral("user root root;") : QString();
}

// Returns the path on success and an empty string when the file cannot be opened or written, which
// is the failure signal that launch and writeProduction check for.
QString writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return QString();
    return path;
}

QString loopbackConfiguration(const QString &root, const QString &stateDir, int port, const QString &rate)
{
    QString text = readTemplate(QStringLiteral("voxtrel-release.conf.in"));
    text.replace(QStringLiteral("@STATE@"), stateDir)
        .replace(QStringLiteral("@ROOT@"), root)
        .replace(QStringLiteral("@PORT@"), QString::number(port))
        .replace(QStringLiteral("@RATE@"), rate)
        .replace(QStringLiteral("@USER_LINE@"), userLine());
    return text;
}

QString productionSite(const QString &root, int port, int tlsPort, const TlsFiles &tls)
{
    QString text = readTemplate(QStringLiteral("voxtrel-production.conf.in"));
    text.replace(QStringLiteral("@SERVER_NAME@"), QStringLiteral("localhost"))
        .replace(QStringLiteral("@ROOT@"), root)
        .replace(QStringLiteral("@HTTPS_LISTEN@"), QStringLiteral("127.0.0.1:%1").arg(tlsPort))
        .replace(QStringLiteral("@HTTP_LISTEN@"), QStringLiteral("127.0.0.1:%1").arg(port))
        .replace(QStringLiteral("@CERTIFICATE@"), tls.certificate)
        .replace(QStringLiteral("@CERTIFICATE_KEY@"), tls.key);
    return text;
}

// The main configuration around the site, as a distribution ships it (types by file name,
// compression of every type), with the state of the test's own server in `stateDir`.
QString productionMain(const QString &stateDir, const QString &site)
{
    // %1 is the state folder, used for the pid, the logs and every temp path, so nginx writes
    // nothing outside it; %2 is the site file, included inside http. gzip_types * with
    // gzip_min_length 1 compresses even a one-byte response of any type.
    return userLine() + QStringLiteral(R"(
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events {
    worker_connections 128;
}
http {
    include /etc/nginx/mime.types;
    default_type text/plain;
    gzip on;
    gzip_types *;
    gzip_min_length 1;
    log_format transfer '$request_uri $status $body_bytes_sent';
    access_log %1/access.log transfer;
    client_body_temp_path %1/client_body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    include %2;
}
)").arg(stateDir, site);
}

// Writes site.conf first, then nginx.conf, which includes it by path; returns the main file's
// path, or empty when either write fails.
QString writeProduction(const QString &root, const QString &stateDir, int port, int tlsPort,
                        const TlsFiles &tls)
{
    const QString site = writeFile(stateDir + QStringLiteral("/site.conf"),
                                   productionSite(QDir(root).absolutePath(), port, tlsPort, tls));
    return site.isEmpty() ? QString()
                          : writeFile(stateDir + QStringLiteral("/nginx.conf"), productionMain(stateDir, site));
}

// -p makes the state folder nginx's prefix, and -e points the error log nginx uses before reading
// the configuration there as well.
QStringList nginxArguments(const QString &stateDir, const QString &config)
{
    return {"-p", stateDir, "-c", config, "-e", stateDir + QStringLiteral("/error.log")};
}

} // namespace

NginxServer::~NginxServer()
{
    // Stopping here ends the server together with the object.
    stop();
}

QString NginxServer::executable()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    // Falls back to /usr/sbin and /sbin for a PATH that lacks them.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/sbin"});
    return found;
}

bool NginxServer::start(const QString &root, const QString &stateDir, const QString &rate,
                        QString &error)
{
    // The loopback configuration is given only the plain port; the second port is still chosen and
    // reported by tlsPort().
    return launch(stateDir, [&](int port, int) {
        return writeFile(stateDir + QStringLiteral("/nginx.conf"),
                         loopbackConfiguration(QDir(root).absolutePath(), stateDir, port, rate));
    }, error);
}

bool NginxServer::startProduction(const QString &root, const QString &stateDir, const TlsFiles &tls,
                                  QString &error)
{
    return launch(stateDir, [&](int port, int tlsPort) {
        return writeProduction(root, stateDir, port, tlsPort, tls);
    }, error);
}

bool NginxServer::checkProduction(const QString &root, const QString &stateDir, const TlsFiles &tls,
                                  QString &output)
{
    QDir().mkpath(stateDir);
    // The probed ports only fill the template, and nothing is started.
    const QString config = writeProduction(root, stateDir, freePort(), freePort(), tls);
    QFile site(stateDir + QStringLiteral("/site.conf"));
    site.open(QIODevice::ReadOnly);
    // nginx takes an unfilled name for a literal one, in server_name for instance.
    QString directives = QString::fromUtf8(site.readAll());
    // Comments are dropped first, so that a placeholder mentioned only in a comment does not count
    // as unfilled.
    directives.remove(QRegularExpression(QStringLiteral("#[^\n]*")));
    // Any @NAME@ left over, for example a placeholder that productionSite does not replace, is
    // reported before nginx sees it.
    const QRegularExpressionMatch unfilled = QRegularExpression(QStringLiteral("@[A-Z_]+@")).match(directives);
    if (unfilled.hasMatch()) {
        output = QStringLiteral("%1 is not filled in").arg(unfilled.captured());
        return false;
    }
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    nginx.start(executable(), nginxArguments(stateDir, config) << "-t");
    // A crash, or no exit within 30 s, counts as failing, as does a nonzero exit code.
    const bool passed = nginx.waitForFinished(30000) && nginx.exitStatus() == QProcess::NormalExit
        && nginx.exitCode() == 0;
    output = QString::fromUtf8(nginx.readAll());
    return passed;
}

bool NginxServer::launch(const QString &stateDir, const Configure &configure, QString &error)
{
    m_StateDir = stateDir;
    QDir().mkpath(stateDir);
    // Up to five tries, each with new ports, stopping at the first nginx that answers. When a
    // process is already held, the loop does not run, so a second start on the same object returns
    // false.
    for (int attempt = 0; attempt < 5 && !m_Process; ++attempt) {
        const int port = freePort();
        int tlsPort = freePort();
        // Each probe releases its port, so the kernel may hand out the same one twice; probing
        // repeats until the two ports differ.
        while (tlsPort == port)
            tlsPort = freePort();
        const QString config = configure(port, tlsPort);
        // A failed write ends at once without another try, since new ports would not change it.
        if (config.isEmpty()) {
            error = QStringLiteral("cannot write the configuration into %1").arg(stateDir);
            return false;
        }
        auto *process = new ChildOfTest;
        process->setProcessChannelMode(QProcess::MergedChannels);
        // daemon off keeps nginx in the foreground as this child, so that terminate and the death
        // signal reach the master itself.
        process->start(executable(), nginxArguments(stateDir, config) << "-g" << "daemon off;");
        process->waitForStarted(5000);
        QElapsedTimer clock;
        clock.start();
        // Polls every 50 ms, for up to 5 s, until the plain port accepts connections, and leaves
        // early if nginx exits.
        while (clock.elapsed() < 5000 && process->state() == QProcess::Running && !answers(port))
            QThread::msleep(50);
        // Checked again after the loop, because the loop also ends when time runs out.
        if (process->state() == QProcess::Running && answers(port)) {
            m_Process = process;
            m_Port = port;
            m_TlsPort = tlsPort;
            return true;
        }
        process->kill();
        process->waitForFinished(2000);
        QFile log(stateDir + QStringLiteral("/error.log"));
        log.open(QIODevice::ReadOnly);
        // Each failed try overwrites the error, so after the last try it carries that try's output
        // and error log.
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
    // Sends SIGTERM first and kills only if nginx has not exited within 5 s.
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

QString NginxServer::tlsUrl(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_TlsPort).arg(path);
}

QList<Transfer> NginxServer::transfers() const
{
    QList<Transfer> out;
    QFile log(m_StateDir + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return out;
    // Only lines that split into exactly three space-separated fields (URI, status, bytes) are
    // kept; others, including the empty piece after the final newline, are skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            out << Transfer{QString::fromUtf8(fields[0]), fields[1].toInt(), fields[2].toLongLong()};
    }
    return out;
}

} // namespace e2etest
