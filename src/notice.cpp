/*
 * One process-wide flag decides how notices reach the user. critical shows a modal box when
 * attended and otherwise passes its text to report, which writes only in an unattended run.
 */
#include "notice.h"

#include <QDebug>
#include <QMessageBox>

#include <cstdio>

namespace {

// Starts false, so every notice is a box until setUnattended(true) is called.
bool s_Unattended = false;

} // namespace

void Notice::setUnattended(bool unattended)
{
    s_Unattended = unattended;
}

bool Notice::unattended()
{
    return s_Unattended;
}

void Notice::critical(QWidget *parent, const QString &title, const QString &text)
{
    if (!s_Unattended) {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
        return;
    }
    report(text);
}

void Notice::report(const QString &text)
{
    if (!s_Unattended)
        return;
    qWarning() << "Unattended:" << text;
    std::fprintf(stderr, "update: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
