/*
 * Turns a release plan into an INI file through QSettings. The file is cleared first. Each
 * delivered file then writes its own line and the lines of its kept patches into the group named
 * by its section. The client form also adds the delete group and the preinstall and postinstall
 * commands. Every value is a list of fields joined with "::", and sync() followed by status()
 * turns a failed write into a reason.
 */
#include "productini.h"

#include "toolfiles.h"

#include <QSettings>
#include <QStringList>

namespace {

const QString kSeparator = QStringLiteral("::");

QString fields(const QStringList &values)
{
    return values.join(kSeparator);
}

void writeFile(QSettings &ini, const FileDelivery &delivery)
{
    ini.beginGroup(delivery.section);
    if (delivery.raw) {
        // A raw file is served as it is, so its line has only its digest and size.
        ini.setValue(delivery.key, fields({delivery.file.sha512, QString::number(delivery.file.size)}));
    } else {
        ini.setValue(delivery.key,
                     fields({delivery.deliveredDigest(), QString::number(delivery.deliveredSize()),
                             delivery.file.sha512, QString::number(delivery.file.size),
                             delivery.name}));
    }
    for (const PatchDelivery &patch : delivery.patches) {
        // Patches not kept have no served file, so they get no line.
        if (!patch.kept)
            continue;
        ini.setValue(patch.key, fields({sha512Hex(patch.bytes), QString::number(patch.bytes.size()),
                                        patch.baseDigest, QString::number(patch.baseSize),
                                        delivery.name}));
    }
    ini.endGroup();
}

// A command is a list: OS names, arguments, and "optional" when it may fail.
void writeCommand(QSettings &ini, const ReleaseCommand &command)
{
    QStringList value{QStringLiteral("mac"), command.arguments.join(kSeparator)};
    // An empty argument list is dropped unless "optional" must follow it. A required command with
    // no arguments gives ["mac"], while an optional one gives ["mac", "", "optional"], which keeps
    // "optional" in third place.
    if (command.optional)
        value << QStringLiteral("optional");
    else if (command.arguments.isEmpty())
        value.removeLast();
    ini.beginGroup(command.post ? QStringLiteral("postinstall") : QStringLiteral("preinstall"));
    ini.setValue(command.program, value);
    ini.endGroup();
}

} // namespace

bool writeProductIni(const QString &path, const ReleasePlan &plan, ProductIni which,
                     QString &reason)
{
    QSettings ini(path, QSettings::IniFormat);
    // Drops whatever an existing file at path held, so no stale keys survive next to the new ones.
    ini.clear();
    for (const FileDelivery &delivery : plan.files) {
        if (which == ProductIni::Client || delivery.updater)
            writeFile(ini, delivery);
    }
    if (which == ProductIni::Client) {
        ini.beginGroup(QStringLiteral("delete"));
        for (auto it = plan.deletions.constBegin(); it != plan.deletions.constEnd(); ++it)
            ini.setValue(it.key(), it.value());
        ini.endGroup();
        for (const ReleaseCommand &command : plan.commands)
            writeCommand(ini, command);
    }
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        reason = QStringLiteral("cannot write %1").arg(quoted(path));
        return false;
    }
    return true;
}
