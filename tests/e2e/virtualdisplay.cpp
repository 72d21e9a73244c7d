#include "virtualdisplay.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

namespace e2etest {

VirtualDisplay::~VirtualDisplay()
{
    if (m_Server.state() != QProcess::NotRunning) {
        m_Server.kill();
        m_Server.waitForFinished();
    }
}

bool VirtualDisplay::available()
{
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() && !QStandardPaths::findExecutable("xdotool").isEmpty();
}

bool VirtualDisplay::start(QString &error)
{
    // The server picks a free display and writes its number once it accepts clients.
    m_Server.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    QElapsedTimer clock;
    clock.start();
    while (!m_Server.canReadLine() && clock.elapsed() < 30000)
        m_Server.waitForReadyRead(100);
    const QByteArray number = m_Server.readLine().trimmed();
    if (number.isEmpty()) {
        error = "Xvfb did not start: " + QString::fromLocal8Bit(m_Server.readAllStandardError());
        return false;
    }
    m_Name = ":" + QString::fromLatin1(number);
    return true;
}

bool VirtualDisplay::pressReturnUntil(const std::function<bool()> &done, int milliseconds)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_Name);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QProcess key;
        key.setProcessEnvironment(env);
        key.start("xdotool", {"key", "Return"});
        key.waitForFinished(10000);
        QThread::msleep(200);
    }
    return true;
}

} // namespace e2etest
