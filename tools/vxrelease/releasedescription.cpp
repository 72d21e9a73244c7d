/*
 * Parses a release description file into a ReleaseDescription and answers two lookups over it for
 * the planner. readReleaseDescription resets the description, cuts each line at "#", splits the
 * rest at whitespace and hands the words to parseLine, which appends either an updater path or a
 * preinstall or postinstall command. The first line it refuses ends the read, and the reason names
 * the file and line number. When no updater line appeared, the default updater path is added at
 * the end.
 */
#include "releasedescription.h"

#include "toolfiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

const QString kDefaultUpdaterPath = QStringLiteral("SharedSupport/update.app");

// Paths end up as keys of the product ini, joined to the client's folders by concatenation.
bool isBundlePath(const QString &path)
{
    // Refuses empty paths, absolute paths and any path with a ".." component: "a/../b" splits into
    // a, .., b and fails, while "a/..b" passes.
    return !path.isEmpty() && !path.startsWith(QLatin1Char('/'))
        && !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

QString trimmedPath(QString path)
{
    // Drops trailing slashes, so "X/update.app/" is stored as "X/update.app" and the root + "/"
    // prefix test in isUpdaterFile still matches the files below it.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool parseLine(const QStringList &words, ReleaseDescription &description, QString &problem)
{
    QStringList rest = words;
    // The reader skips lines without words, so words has at least one entry here.
    const bool optional = rest.first() == QLatin1String("optional");
    if (optional)
        rest.removeFirst();
    // A lone "optional" leaves no keyword and is reported as an unknown statement; "optional
    // updater" is refused the same way, since only the command keywords accept the prefix.
    const QString keyword = rest.isEmpty() ? QString() : rest.takeFirst();
    if (keyword == QLatin1String("updater") && !optional) {
        if (rest.size() != 1 || !isBundlePath(trimmedPath(rest.first()))) {
            problem = QStringLiteral("\"updater\" takes one relative path");
            return false;
        }
        description.updaterPaths << trimmedPath(rest.first());
        return true;
    }
    if (keyword != QLatin1String("preinstall") && keyword != QLatin1String("postinstall")) {
        problem = QStringLiteral("unknown statement \"%1\"").arg(words.join(QLatin1Char(' ')));
        return false;
    }
    if (rest.isEmpty() || !isBundlePath(rest.first())) {
        problem = QStringLiteral("\"%1\" needs the program's relative path").arg(keyword);
        return false;
    }
    for (const QString &argument : rest) {
        // The updater splits the argument list of a command at "::".
        if (argument.contains(QStringLiteral("::"))) {
            problem = QStringLiteral("an argument cannot contain \"::\"");
            return false;
        }
    }
    // The program is the key of its command line; a second line would silently replace it.
    for (const ReleaseCommand &other : description.commands) {
        // Duplicates are judged per phase: the same program may run once as preinstall and once as
        // postinstall.
        if (other.program == rest.first() && other.post == (keyword == QLatin1String("postinstall"))) {
            problem = QStringLiteral("%1 runs %2 twice").arg(keyword, rest.first());
            return false;
        }
    }
    ReleaseCommand command;
    command.post = keyword == QLatin1String("postinstall");
    command.optional = optional;
    command.program = rest.takeFirst();
    command.arguments = rest;
    description.commands << command;
    return true;
}

} // namespace

ReleaseDescription ReleaseDescription::defaults()
{
    ReleaseDescription description;
    description.updaterPaths << kDefaultUpdaterPath;
    return description;
}

bool ReleaseDescription::isUpdaterFile(const QString &path) const
{
    for (const QString &root : updaterPaths) {
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool ReleaseDescription::isCommandProgram(const QString &path) const
{
    for (const ReleaseCommand &command : commands) {
        if (command.program == path)
            return true;
    }
    return false;
}

bool readReleaseDescription(const QString &file, ReleaseDescription &description, QString &reason)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        reason = QStringLiteral("cannot read %1: %2").arg(quoted(file), input.errorString());
        return false;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // On failure the description keeps the lines parsed before the bad one.
    description = ReleaseDescription();
    QTextStream lines(&input);
    // number counts every line, blank and comment lines included, so a reason such as
    // "release.txt:7: ..." points at that line of the file.
    for (int number = 1; !lines.atEnd(); ++number) {
        QString line = lines.readLine();
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QString problem;
        if (!parseLine(words, description, problem)) {
            reason = QStringLiteral("%1:%2: %3").arg(file).arg(number).arg(problem);
            return false;
        }
    }
    // Any updater line replaces the default rather than adding to it.
    if (description.updaterPaths.isEmpty())
        description.updaterPaths << kDefaultUpdaterPath;
    return true;
}
