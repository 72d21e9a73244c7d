// Command-line reading of `vxrelease publish` and `vxrelease versions`. Mistakes are found
// here, before a bundle is read, so that a usage error costs nothing.
#pragma once

#include "publisher.h"

#include <QString>
#include <QStringList>

// False with `problem` set when the words do not form a publish command.
bool parsePublishOptions(const QStringList &args, PublishOptions &options, QString &problem);

struct VersionsOptions {
    QString outFile;
    QStringList channels;
    int licenseAgreementId = 1;
};

bool parseVersionsOptions(const QStringList &args, VersionsOptions &options, QString &problem);
