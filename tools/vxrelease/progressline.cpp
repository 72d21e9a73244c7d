/*
 * Draws and erases a single rewritable stderr line, and does so only when stderr is a terminal.
 */
#include "progressline.h"

#include <cstdio>
#include <unistd.h>

ProgressLine::ProgressLine()
    : m_Enabled(::isatty(STDERR_FILENO) != 0)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::show(int done, int total, const QString &what)
{
    if (!m_Enabled)
        return;
    // A carriage return plus erase-line overwrites the previous text, and long labels are cut to
    // 100 characters.
    std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, total, qPrintable(what.left(100)));
    std::fflush(stderr);
    m_Shown = true;
}

void ProgressLine::clear()
{
    if (m_Enabled && m_Shown)
        std::fprintf(stderr, "\r\033[K");
    m_Shown = false;
}
