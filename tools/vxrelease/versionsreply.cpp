#include "versionsreply.h"

#include "toolfiles.h"

#include "UpdateMessage.pb.h"

#include <QRegularExpression>

#include <cstdio>
#include <string>

namespace {

bool addChannel(voxtrel::update::Versions &reply, const QString &word)
{
    static const QRegularExpression form(QStringLiteral("^([^=]+)=([0-9]+):(.*)$"));
    const QRegularExpressionMatch match = form.match(word);
    bool ok = false;
    const int number = match.hasMatch() ? match.captured(2).toInt(&ok) : 0;
    if (!ok || number <= 0)
        return false;
    voxtrel::update::Channel *channel = reply.add_channels();
    channel->set_name(match.captured(1).toStdString());
    channel->set_version_number(number);
    channel->set_version_string(match.captured(3).toStdString());
    return true;
}

} // namespace

int writeVersionsReply(const QString &outFile, const QStringList &channels, int licenseAgreementId)
{
    voxtrel::update::Versions reply;
    reply.set_licenseagreementid(licenseAgreementId);
    for (const QString &word : channels) {
        if (!addChannel(reply, word)) {
            std::fprintf(stderr, "vxrelease versions: \"%s\" is not CHANNEL=NUMBER:TEXT with a "
                                 "positive NUMBER\n", qPrintable(word));
            return 2;
        }
    }
    std::string bytes;
    reply.SerializeToString(&bytes);
    QString reason;
    if (!saveWholeFile(outFile, QByteArray::fromStdString(bytes), reason)) {
        std::fprintf(stderr, "vxrelease versions: %s\n", qPrintable(reason));
        return 1;
    }
    std::printf("wrote %s (%d channels)\n", qPrintable(outFile), channels.size());
    return 0;
}
