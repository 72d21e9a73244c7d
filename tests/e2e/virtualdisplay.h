// A display of its own for a program whose box a test must answer as a user would: Xvfb on a
// free display number, and xdotool pressing keys there. Offscreen windows cannot be answered
// from outside the program, and only an answered box lets the program end with its exit code.
#pragma once

#include <QProcess>
#include <QString>

#include <functional>

namespace e2etest {

class VirtualDisplay
{
public:
    ~VirtualDisplay();

    static bool available();
    bool start(QString &error);
    // ":N", for DISPLAY.
    QString name() const { return m_Name; }
    // Presses Return until `done` holds: a box takes the focus a moment after it shows.
    bool pressReturnUntil(const std::function<bool()> &done, int milliseconds);

private:
    QProcess m_Server;
    QString m_Name;
};

} // namespace e2etest
