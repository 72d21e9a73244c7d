// How the updater tells the person in front of it how things ended: a box that waits for an
// answer, or, in an unattended run (--unattended: an administrator's script, a release
// engineer's smoke update), a line on stderr and in the run log, and nothing that waits. The
// program then ends by itself with its exit code.
#pragma once

#include <QString>

class QWidget;

class Notice
{
public:
    static void setUnattended(bool unattended);
    static bool unattended();

    // A critical box titled `title`; unattended, `text` goes to stderr instead.
    static void critical(QWidget *parent, const QString &title, const QString &text);
    // Something only an unattended run says, there being no box to see it (the end of an
    // update, a question answered in the user's absence).
    static void report(const QString &text);
};
