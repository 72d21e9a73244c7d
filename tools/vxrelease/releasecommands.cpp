/*
 * Implements the key commands. keygen writes a new RSA pair as private.der and public.der, sign
 * writes FILE.sig with a private key, and verify checks FILE.sig against FILE under a public key.
 * Each returns a process exit code: 0 on success, or 1 after fail has printed one line naming the
 * command on stderr.
 */
#include "releasecommands.h"

#include "crypt_exception.h"
#include "keyfiles.h"
#include "rsasignature.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace releasecommands {
namespace {

int fail(const char *command, const QString &text)
{
    std::fprintf(stderr, "vxrelease %s: %s\n", command, qPrintable(text));
    return 1;
}

} // namespace

int keygen(const QString &dir, int bits)
{
    const QString privatePath = QDir(dir).filePath(QStringLiteral("private.der"));
    const QString publicPath = QDir(dir).filePath(QStringLiteral("public.der"));
    for (const QString &path : {privatePath, publicPath}) {
        // If either file already exists, the command stops before anything is written, so an
        // existing pair is never overwritten or half replaced.
        if (QFile::exists(path))
            return fail("keygen",
                        QStringLiteral("%1 exists; a key is never replaced").arg(quoted(path)));
    }
    // The private half is never readable by others, not even for the moment before its mode
    // is set; the public half is what gets built into the updater, so no one else may change
    // it. The umask decides neither.
    ::umask(077);
    if (!QDir().mkpath(dir))
        return fail("keygen", QStringLiteral("cannot create %1: %2")
                                  .arg(quoted(dir), QString::fromLocal8Bit(std::strerror(errno))));

    QByteArray privateKey, publicKey;
    QString reason;
    try {
        // A failure to make the pair arrives as crypt_exception, and its text becomes the reported
        // reason.
        rsasignature::makeKeyPair(bits, privateKey, publicKey);
    } catch (const crypt_exception &e) {
        return fail("keygen",
                    QStringLiteral("cannot make a key pair: %1").arg(QString::fromUtf8(e.what())));
    }
    // The private half is saved first, and the first save that fails stops the command with its
    // reason.
    if (!saveWholeFile(privatePath, privateKey, reason)
        || !saveWholeFile(publicPath, publicKey, reason))
        return fail("keygen", reason);
    if (::chmod(QFile::encodeName(privatePath).constData(), 0600) != 0
        || ::chmod(QFile::encodeName(publicPath).constData(), 0644) != 0)
        return fail("keygen", QStringLiteral("cannot set the mode of %1: %2")
                                  .arg(quoted(dir), QString::fromLocal8Bit(std::strerror(errno))));
    std::printf("wrote %s and %s (%d bits)\n", qPrintable(privatePath), qPrintable(publicPath), bits);
    return 0;
}

int sign(const QString &keyPath, const QString &file)
{
    QByteArray key, publicKey, data;
    QString reason;
    if (!readPrivateKey(keyPath, key, publicKey, reason) || !readWholeFile(file, data, reason))
        return fail("sign", reason);
    QByteArray signature;
    try {
        // The signature covers the whole file, read into memory at once by readWholeFile.
        signature = rsasignature::sign(key, data);
    } catch (const crypt_exception &e) {
        return fail("sign", QStringLiteral("cannot sign %1: %2")
                                .arg(quoted(file), QString::fromUtf8(e.what())));
    }
    // The signature lands beside the file with .sig appended, the same path verify reads.
    const QString sigPath = file + QStringLiteral(".sig");
    if (!saveWholeFile(sigPath, signature, reason))
        return fail("sign", reason);
    std::printf("wrote %s\n", qPrintable(sigPath));
    return 0;
}

// The updater's own scheme decides; a signature of the wrong length for the key throws, and
// is as wrong as one that does not verify.
int verify(const QString &keyPath, const QString &file)
{
    const QString sigPath = file + QStringLiteral(".sig");
    QByteArray key, data, signature;
    QString reason;
    if (!readPublicKey(keyPath, key, reason) || !readWholeFile(file, data, reason)
        || !readWholeFile(sigPath, signature, reason))
        return fail("verify", reason);
    bool valid = false;
    try {
        // A throw leaves valid false, so it ends in the same mismatch report as a signature that
        // fails to verify.
        valid = rsasignature::verify(key, data, signature);
    } catch (const crypt_exception &) {
    }
    if (!valid)
        return fail("verify", QStringLiteral("the signature %1 does not match %2 under the key %3")
                                  .arg(quoted(sigPath), quoted(file), quoted(keyPath)));
    std::printf("%s: signature OK\n", qPrintable(file));
    return 0;
}

} // namespace releasecommands
