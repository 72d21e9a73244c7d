/*
 * Reads a key file whole and lets the signature library test it, turning the library's exception
 * into a sentence that names the file and the key form it expected.
 */
#include "keyfiles.h"

#include "crypt_exception.h"
#include "rsasignature.h"
#include "toolfiles.h"

bool readPrivateKey(const QString &path, QByteArray &privateKey, QByteArray &publicKey,
                    QString &reason)
{
    if (!readWholeFile(path, privateKey, reason))
        return false;
    try {
        // Deriving the public half is also the test that the bytes are a private key.
        publicKey = rsasignature::publicKeyOf(privateKey);
        return true;
    } catch (const crypt_exception &) {
        reason = QStringLiteral("%1 is not a private key (DER RSAPrivateKey)").arg(quoted(path));
        return false;
    }
}

bool readPublicKey(const QString &path, QByteArray &publicKey, QString &reason)
{
    // A read failure keeps readWholeFile's own reason; only bytes that do not parse get the key
    // wording.
    if (!readWholeFile(path, publicKey, reason))
        return false;
    try {
        rsasignature::checkKey(publicKey);
        return true;
    } catch (const crypt_exception &) {
        reason = QStringLiteral("%1 is not a public key (DER RSAPublicKey)").arg(quoted(path));
        return false;
    }
}
