#include "partialdownload.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

// A validator is one header value; anything longer is not one.
constexpr qint64 kMaxValidatorBytes = 1024;

} // namespace

PartialDownload::PartialDownload(const QString &destination) : m_Destination(destination) {}

QString PartialDownload::partPath() const
{
    return m_Destination + QStringLiteral(".vxpart");
}

QString PartialDownload::validatorPath() const
{
    return partPath() + QStringLiteral(".validator");
}

qint64 PartialDownload::resumableBytes() const
{
    const QFileInfo part(partPath());
    if (!part.isFile() || validator().isEmpty())
        return 0;
    return part.size();
}

QByteArray PartialDownload::validator() const
{
    QFile file(validatorPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxValidatorBytes)
        return QByteArray();
    return file.readAll().trimmed();
}

bool PartialDownload::keepValidator(const QByteArray &validator)
{
    if (validator.isEmpty()) {
        forgetValidator();
        return true;
    }
    QSaveFile file(validatorPath());
    return file.open(QIODevice::WriteOnly) && file.write(validator + '\n') > 0 && file.commit();
}

void PartialDownload::forgetValidator()
{
    QFile::remove(validatorPath());
}

void PartialDownload::discard()
{
    forgetValidator();
    QFile::remove(partPath());
}

// The destination may hold a file of an earlier run that failed its check; the rename
// replaces it in one step.
bool PartialDownload::complete()
{
    if (std::rename(QFile::encodeName(partPath()).constData(),
                    QFile::encodeName(m_Destination).constData()) != 0)
        return false;
    forgetValidator();
    return true;
}
