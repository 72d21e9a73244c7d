/*
 * Prints one part of the release check to standard output and flushes at once, so each part's line
 * appears as soon as that part ends.
 */
#include "checkreport.h"

#include <cstdio>

bool reportPart(const QString &what, const QStringList &problems, const QString &details)
{
    if (problems.isEmpty()) {
        if (details.isEmpty())
            std::printf("  %s: OK\n", qPrintable(what));
        else
            std::printf("  %s: OK (%s)\n", qPrintable(what), qPrintable(details));
        std::fflush(stdout);
        return true;
    }
    std::printf("  %s: FAILED\n", qPrintable(what));
    for (int i = 0; i < problems.size() && i < kReportedProblems; ++i)
        std::printf("    %s\n", qPrintable(problems[i]));
    // With 25 problems, 20 are printed and then "... and 5 more".
    if (problems.size() > kReportedProblems)
        std::printf("    ... and %d more\n", int(problems.size()) - kReportedProblems);
    std::fflush(stdout);
    return false;
}
