// nginx serving a release tree for one test, from the project's own configurations, in the
// foreground as a child of the test: it stops with the test object, and the kernel stops it
// too if the test program dies, so no server outlives a run.
#pragma once

#include <QProcess>
#include <QString>

#include <functional>

namespace e2etest {

struct Transfer {
    QString path;
    int status = 0;
    qint64 bytes = 0;
};

// A certificate chain and its key, PEM files.
struct TlsFiles {
    QString certificate;
    QString key;
};

class NginxServer
{
public:
    ~NginxServer();

    // The nginx program, or empty when it is not installed.
    static QString executable();

    // Serves `root` with the loopback configuration on a free port; state (config, logs) goes
    // to `stateDir`.
    bool start(const QString &root, const QString &stateDir, const QString &rate, QString &error);
    // Serves `root` with the production site configuration, filled in for loopback: https on
    // one free port (`tlsPort()`) with `tls`, plain http on another (`port()`). The site sits
    // in an http block that, like a distribution's, types files by name and compresses them.
    bool startProduction(const QString &root, const QString &stateDir, const TlsFiles &tls,
                         QString &error);
    void stop();

    // `nginx -t` of the production site filled in as `startProduction` fills it; false with
    // nginx's output when it does not pass.
    static bool checkProduction(const QString &root, const QString &stateDir, const TlsFiles &tls,
                                QString &output);

    int port() const { return m_Port; }
    int tlsPort() const { return m_TlsPort; }
    QString url(const QString &path) const;
    QString tlsUrl(const QString &path) const;
    // The requests answered so far, oldest first.
    QList<Transfer> transfers() const;

private:
    // Writes the configuration for the two ports into the state folder and returns its path.
    using Configure = std::function<QString(int port, int tlsPort)>;
    bool launch(const QString &stateDir, const Configure &configure, QString &error);

    QProcess *m_Process = nullptr;
    QString m_StateDir;
    int m_Port = 0;
    int m_TlsPort = 0;
};

} // namespace e2etest
