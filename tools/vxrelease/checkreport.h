// How the release check speaks: one line per part of the check, OK or FAILED, and under a
// failed part every problem on a line of its own, the file it concerns first. A release that
// is wrong in many places is mended in one go only when each place is named, yet a wholly
// wrong release must not bury the report: past a limit the rest are counted.
#pragma once

#include <QString>
#include <QStringList>

constexpr int kReportedProblems = 20;

// Prints the part; true when `problems` is empty. `details` follow an OK in brackets.
bool reportPart(const QString &what, const QStringList &problems, const QString &details = QString());
