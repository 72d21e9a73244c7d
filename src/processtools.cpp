#include "processtools.h"

#include "configuration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

const char kScriptName[] = "update.sh";
const char kOpenerName[] = "open";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written;
}

QByteArray argumentFileText(const QStringList &arguments)
{
    QByteArray text;
    for (const QString &argument : arguments)
        text += argument.toLatin1() + '\n';
    return text;
}

} // namespace

QString ProcessTools::openProgram(const QString &installDir)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(installDir);
    return QStringLiteral("/usr/bin/open");
#else
    // After step two the running updater's folder is already gone with the temp dir; the
    // client's own updater, just installed, has an opener of the same release.
    QStringList candidates;
    if (!installDir.isEmpty())
        candidates << installDir + QStringLiteral("SharedSupport/update.app/Contents/MacOS/") + QLatin1String(kOpenerName);
    candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kOpenerName);
    for (const QString &candidate : qAsConst(candidates)) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return candidates.last();
#endif
}

QByteArray ProcessTools::shellQuote(const QString &text)
{
    QByteArray quoted = QFile::encodeName(text);
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

QByteArray ProcessTools::startScript(const QString &openProgram, const QString &bundle)
{
    return shellQuote(openProgram) + ' ' + shellQuote(bundle);
}

void ProcessTools::startVx3Client(const QString &installDir)
{
    qDebug() << "startVx3Client";
    qDebug() << "startVx3Client_mac" << installDir;
    const QString program = openProgram(installDir);
    const QStringList arguments{installDir + QStringLiteral("../../Voxtrel 3 Client.app")};
    qDebug() << "starting" << program << arguments.first();
    QProcess::startDetached(program, arguments);
}

void ProcessTools::startClientUpdater(const QString &tempDir, const QStringList &arguments)
{
    qDebug() << "startClientUpdater" << tempDir << arguments;
    qDebug() << "startNewUpdater_mac" << tempDir << arguments;
    // The temp folder may be shared by installations whose updaters end step one in the same
    // moment: the new updater reads the copy in its own session folder, and the shell runs
    // the script as this updater wrote it, not as another may have rewritten the file since.
    const QByteArray argumentText = argumentFileText(arguments);
    writeFile(Configuration::argsFilePath(), argumentText);
    writeFile(tempDir + QLatin1Char('/') + QFileInfo(Configuration::argsFilePath()).fileName(), argumentText);

    const QString bundle = tempDir + QStringLiteral("/SharedSupport/update.app");
    const QString scriptPath = Configuration::tempFile(QLatin1String(kScriptName));
    const QByteArray script = startScript(openProgram(), bundle);
    if (!writeFile(scriptPath, script)) {
        qDebug() << "Failed to write temp update starter for second update step";
        return;
    }
    QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qDebug() << "starting" << scriptPath;
    // Detached: the shell must outlive this program, which ends right after this call.
    QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(script)});
}
