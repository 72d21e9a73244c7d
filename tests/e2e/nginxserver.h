// nginx serving a release tree for one test, from the project's own configuration template,
// in the foreground as a child of the test: it stops with the test object, and the kernel
// stops it too if the test program dies, so no server outlives a run.
#pragma once

#include <QProcess>
#include <QString>

namespace e2etest {

struct Transfer {
    QString path;
    int status = 0;
    qint64 bytes = 0;
};

class NginxServer
{
public:
    ~NginxServer();

    // The nginx program, or empty when it is not installed.
    static QString executable();

    // Serves `root` on a free loopback port; state (config, logs) goes to `stateDir`.
    bool start(const QString &root, const QString &stateDir, const QString &rate, QString &error);
    void stop();

    int port() const { return m_Port; }
    QString url(const QString &path) const;
    // The requests answered so far, oldest first.
    QList<Transfer> transfers() const;

private:
    QProcess *m_Process = nullptr;
    QString m_StateDir;
    int m_Port = 0;
};

} // namespace e2etest
