// One status line on stderr, rewritten in place while a long publish runs. Only a person
// at a terminal wants it: in a pipe or a log it would be noise, so it stays silent there.
#pragma once

#include <QString>

class ProgressLine
{
public:
    ProgressLine();
    ~ProgressLine();

    void show(int done, int total, const QString &what);
    void clear();

private:
    bool m_Enabled;
    bool m_Shown = false;
};
