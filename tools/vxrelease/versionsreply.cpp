#include "versionsreply.h"

#include "UpdateMessage.pb.h"

#include <QRegularExpression>
#include <QSaveFile>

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
    QSaveFile file(outFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit()) {
        std::fprintf(stderr, "vxrelease versions: cannot write %s: %s\n", qPrintable(outFile),
                     qPrintable(file.errorString()));
        return 1;
    }
    std::printf("wrote %s (%d channels)\n", qPrintable(outFile), channels.size());
    return 0;
}
