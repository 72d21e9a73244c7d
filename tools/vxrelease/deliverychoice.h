// What publish delivers for each file in each step of an update: the format its patches and
// containers are written in, and whether a packed form that an earlier release on the site
// already delivers can be served again instead of packing the file anew. Both answers hang on
// the same fact, which updater reads the file: step one's updater is the one already
// installed, which may read format 1 only, so whatever it applies must be format 1, whether
// packed here or taken from the site.
#pragma once

#include "releaseplan.h"

#include "vxpatch/base/patchformat.h"

#include <QMultiHash>
#include <QString>

// The updater product is installed in step one by the updater already installed; every other
// file in step two by the new updater. The client's ini names the updater's files as well,
// and they stay format 1 for both steps.
vxpatch::PatchFormat deliveryFormat(const FileDelivery &delivery);

// The packed whole files of the earlier releases on a site, by the SHA-512 of what they
// unpack to. Packing the large unchanged files of a release (the updater's frameworks, the
// client's libraries) again costs most of a publish; serving the bytes an earlier release
// already serves costs a read and an unpack.
class EarlierForms
{
public:
    // Reads the client ini of every version folder of `site` but `newVersion`. A folder whose
    // ini cannot be read offers nothing; its signature is not asked for, since every form is
    // checked against the new file itself before it is taken.
    void readSite(const QString &site, int newVersion);

    int size() const { return int(m_ByFinalDigest.size()); }

    // When an earlier form unpacks, with the updater's own code and within the delivery's
    // format, to exactly the delivery's file, and its bytes are those its line lists: puts
    // them into `delivery` (packed bytes, key, reusedFrom) and returns true. `scratch` is a
    // file this call may write; calls on different scratch files may run at once.
    bool reuse(FileDelivery &delivery, const QString &scratch) const;

private:
    struct Form {
        int version = 0;
        QString path;          // the packed file in its version folder
        QString name;          // as the line names it, which tells container from gzip
        QString packedDigest;
        qint64 packedSize = 0;
    };

    bool verified(const Form &form, const FileDelivery &delivery, const QString &scratch,
                  QByteArray &bytes) const;

    QMultiHash<QString, Form> m_ByFinalDigest;
};
