/*
 * Builds the version server's reply and checks a reply already on a site. writeVersionsReply
 * passes each word to addChannel, which adds one channel to a Versions message; the message is
 * then serialized, saved and given the served file mode. checkVersionsReply reads the reply from a
 * site folder and passes its bytes to checkReplyBytes, along with a callback that says whether a
 * version is on the site. checkReplyBytes decodes the bytes and requires every channel to be one
 * UpdateChecker lists and to point at a version the callback accepts. The `named` list carries
 * state from word to word so that a channel given twice is rejected.
 */
#include "versionsreply.h"

#include "servedmodes.h"
#include "toolfiles.h"
#include "updatechecker.h"

#include "UpdateMessage.pb.h"
#include "updateserver_client/versions.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <string>

namespace {

// A channel no updater asks for would be published and checked and reach no one.
QString knownChannels()
{
    // Used in error messages, so the person running the tool sees which names would be accepted.
    return QStringLiteral("the channels are ") + UpdateChecker::channelNames().join(QStringLiteral(", "));
}

bool addChannel(voxtrel::update::Versions &reply, const QString &word, QStringList &named,
                QString &problem)
{
    // Example: "stable=42:4.2" gives the name "stable", the number 42 and the text "4.2". The name
    // cannot contain '=', while the text may be empty or contain ':' and '='.
    static const QRegularExpression form(QStringLiteral("^([^=]+)=([0-9]+):(.*)$"));
    const QRegularExpressionMatch match = form.match(word);
    bool ok = false;
    // toInt clears ok when the digits overflow an int, so a huge number is reported like a
    // malformed word. A word that matches with 0 is rejected by the check below.
    const int number = match.hasMatch() ? match.captured(2).toInt(&ok) : 0;
    if (!ok || number <= 0) {
        problem = QStringLiteral("\"%1\" is not CHANNEL=NUMBER:TEXT with a positive NUMBER").arg(word);
        return false;
    }
    const QString name = match.captured(1);
    if (!UpdateChecker::channelNames().contains(name)) {
        problem = QStringLiteral("no updater asks for the channel \"%1\"; %2").arg(name, knownChannels());
        return false;
    }
    // `named` holds the channels added by earlier words of the same call.
    if (named.contains(name)) {
        problem = QStringLiteral("the channel %1 is given twice").arg(name);
        return false;
    }
    named << name;
    voxtrel::update::Channel *channel = reply.add_channels();
    channel->set_name(match.captured(1).toStdString());
    channel->set_version_number(number);
    channel->set_version_string(match.captured(3).toStdString());
    return true;
}

} // namespace

const char kVersionsReplyName[] = "vx3-client-2";

bool checkVersionsReply(const QString &site, int stagedVersion, QString &summary, QString &failure)
{
    QFile file(QDir(site).filePath(QLatin1String(kVersionsReplyName)));
    if (!file.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("the version reply %1 cannot be read").arg(file.fileName());
        return false;
    }
    // A version counts as present when it is the one being staged, whose folder may not exist yet,
    // or when the site has a folder named by its number. With stagedVersion 42, version 42 passes
    // without a folder, while 41 needs site/41.
    const auto absence = [&](int number) {
        const bool present = number == stagedVersion || QFileInfo(QDir(site).filePath(QString::number(number))).isDir();
        return present ? QString() : QStringLiteral("which is not on the site");
    };
    return checkReplyBytes(file.readAll(), file.fileName(), absence, summary, failure);
}

bool checkReplyBytes(const QByteArray &bytes, const QString &shown,
                     const std::function<QString(int number)> &absence, QString &summary,
                     QString &failure)
{
    voxtrel::update::DecodedVersions reply;
    // A parse failure and a reply without channel names produce the same message.
    if (voxtrel::update::parseVersions(bytes.constData(), bytes.size(), reply) != voxtrel::update::PARSE_OK
        || reply.channelNames.empty()) {
        failure = QStringLiteral("the version reply %1 names no channel").arg(shown);
        return false;
    }
    QStringList channels;
    // The first bad channel ends the check, and summary is set only when every channel passes.
    for (const auto &channel : reply.channels) {
        const int number = channel.second.versionNumber;
        const QString name = QString::fromStdString(channel.first);
        channels << QStringLiteral("%1=%2").arg(name).arg(number);
        if (!UpdateChecker::channelNames().contains(name)) {
            failure = QStringLiteral("the version reply names the channel \"%1\", which no updater asks "
                                     "for; %2").arg(name, knownChannels());
            return false;
        }
        const QString absent = absence(number);
        if (!absent.isEmpty()) {
            failure = QStringLiteral("the version reply sends %1 to version %2, %3").arg(name).arg(number).arg(absent);
            return false;
        }
    }
    // Two channels give, for example, "stable=42 beta=43".
    summary = channels.join(QLatin1Char(' '));
    return true;
}

int writeVersionsReply(const QString &outFile, const QStringList &channels, int licenseAgreementId)
{
    voxtrel::update::Versions reply;
    reply.set_licenseagreementid(licenseAgreementId);
    QStringList named;
    for (const QString &word : channels) {
        QString problem;
        if (!addChannel(reply, word, named, problem)) {
            std::fprintf(stderr, "vxrelease versions: %s\n", qPrintable(problem));
            // A bad word returns 2 before anything is written, so an existing reply file is left
            // as it was.
            return 2;
        }
    }
    std::string bytes;
    reply.SerializeToString(&bytes);
    QString reason;
    // The reply is served beside the version folders, whatever the umask.
    if (!saveWholeFile(outFile, QByteArray::fromStdString(bytes), reason)
        || !giveServedFileMode(outFile, reason)) {
        std::fprintf(stderr, "vxrelease versions: %s\n", qPrintable(reason));
        // Returns 1 when saving the file or setting its mode fails.
        return 1;
    }
    std::printf("wrote %s (%d channels)\n", qPrintable(outFile), channels.size());
    return 0;
}
