/*
 * Finds, for a file that publish must deliver, a packed form that an earlier release on the site
 * already serves. readSite parses the client ini of each other numeric version folder with the
 * updater's own work-list builder. It files each whole-file line under the SHA-512 that the line's
 * file unpacks to. reuse then takes the candidates for a delivery's digest, smallest first, and
 * accepts the first whose stored bytes, size and unpacked result all match.
 */
#include "deliverychoice.h"

#include "checksigfunc.h"
#include "fileunpackfunc_lzma2.h"
#include "fileunpackfunc_zip.h"
#include "inidownloadtaskspecification.h"
#include "replaystep.h"
#include "toolfiles.h"
#include "unpacktask.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QString kContainerSuffix = QStringLiteral("._lzma2_");
const QString kGzipSuffix = QStringLiteral(".gz");

QList<int> versionsOn(const QString &site, int newVersion)
{
    QList<int> versions;
    for (const QString &entry : QDir(site).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int version = entry.toInt(&number);
        // The round trip through QString::number keeps only plain names: "07" parses as 7 but is
        // skipped, because "7" differs from "07", so each version is read from one folder only.
        if (number && version != newVersion && QString::number(version) == entry)
            versions << version;
    }
    std::sort(versions.begin(), versions.end());
    return versions;
}

QString lineKey(const QString &section, const QString &name)
{
    // Section and name joined, so that a download line and its replacement line meet under one
    // hash key.
    return section + QLatin1Char('/') + name;
}

// The updater's unpacker for the delivered `name`, limited to what the step's updater reads.
bool unpack(const QString &name, const QString &source, const QString &target,
            vxpatch::PatchFormat format)
{
    // Removes any earlier result at `target`, so the signature check that follows cannot pass on a
    // leftover file.
    QFile::remove(target);
    return isPackedContainer(name) ? FileUnpackFunc_lzma2::unpackFile(source, target, format)
                                   : FileUnpackFunc_Zip(source, target).run();
}

} // namespace

vxpatch::PatchFormat deliveryFormat(const FileDelivery &delivery)
{
    return delivery.updater ? vxpatch::PatchFormat::One : vxpatch::kNewestFormat;
}

// The updater's own parser reads each ini against an installation that has nothing, so every
// file line comes back as one whole delivery with both of its digests.
void EarlierForms::readSite(const QString &site, int newVersion)
{
    QTemporaryDir temp;
    if (!temp.isValid())
        return;
    for (int version : versionsOn(site, newVersion)) {
        const QString versionDir = QDir(site).filePath(QString::number(version));
        const QString iniDir = temp.filePath(QString::number(version));
        UpdateLists lists;
        QString failure;
        // A version whose ini cannot be unpacked or parsed is skipped and offers no forms.
        if (!unpackProductIni(versionDir, 1, iniDir, failure)
            || !buildWorkLists(1, iniDir, temp.filePath(QStringLiteral("nothing")), lists, failure))
            continue;
        QHash<QString, DownloadEntry> downloads;
        for (const DownloadEntry &download : lists.downloads)
            downloads.insert(lineKey(download.section, download.name), download);
        for (const ReplaceEntry &entry : lists.replacements) {
            const auto download = downloads.constFind(lineKey(entry.section, entry.name));
            // Lines without a target, without a final digest or without a matching download cannot
            // be checked, so they offer nothing.
            if (entry.targetName.isEmpty() || entry.hash.isEmpty() || download == downloads.constEnd())
                continue;
            Form form;
            form.version = version;
            form.path = versionDir + QLatin1Char('/') + entry.section + QLatin1Char('/') + entry.name;
            form.name = entry.name;
            // Both digests are lowered, to match the lower-case hex that sha512Hex gives and that
            // lookups use.
            form.packedDigest = download->hash.toLower();
            form.packedSize = qint64(download->size);
            m_ByFinalDigest.insert(entry.hash.toLower(), form);
        }
    }
}

bool EarlierForms::verified(const Form &form, const FileDelivery &delivery,
                            const QString &scratch, QByteArray &bytes) const
{
    QString reason;
    // The cheap tests come first: the size and digest of the stored bytes are checked before the
    // unpack and the signature check of its result, and && stops at the first failure.
    const bool same = readWholeFile(form.path, bytes, reason) && bytes.size() == form.packedSize
        && sha512Hex(bytes) == form.packedDigest
        && unpack(form.name, form.path, scratch, deliveryFormat(delivery))
        && CheckSigFunc(scratch, delivery.file.sha512).run();
    // The scratch file is removed whatever the outcome, so the next form starts from nothing.
    QFile::remove(scratch);
    return same;
}

bool EarlierForms::reuse(FileDelivery &delivery, const QString &scratch) const
{
    // A delivery marked raw is never given an earlier packed form.
    if (delivery.raw)
        return false;
    QList<Form> forms = m_ByFinalDigest.values(delivery.file.sha512);
    // Forms are tried smallest packed size first, and among equal sizes newest version first. For
    // example, 900 bytes from version 2, 900 from version 4 and 1200 from version 5 are tried as
    // 4, 2, 5.
    std::stable_sort(forms.begin(), forms.end(), [](const Form &a, const Form &b) {
        return a.packedSize != b.packedSize ? a.packedSize < b.packedSize : a.version > b.version;
    });
    for (const Form &form : forms) {
        QByteArray bytes;
        if (!verified(form, delivery, scratch, bytes))
            continue;
        delivery.packed = bytes;
        // The suffix follows the form's line name: a container gets "._lzma2_", and anything else
        // is taken as gzip.
        delivery.key = delivery.name + (isPackedContainer(form.name) ? kContainerSuffix : kGzipSuffix);
        delivery.reusedFrom = form.version;
        return true;
    }
    return false;
}
