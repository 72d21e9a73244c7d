/*
 * Carries out CheckSigFunc's blocking check. run uses the SHA-512 comparison when a digest was
 * given, and otherwise verifies the file's RSA signature from file + ".sig" against the stored
 * public key. Both paths read whole files through readFile, which emits `message` when a file
 * cannot be opened or read completely. The outcome is logged and returned as the task result.
 */
#include "checksigfunc.h"

#include "crypt_exception.h"
#include "rsasignature.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>

#include <limits>

CheckSigFunc::CheckSigFunc(const QString &filePath, const QString &sha512,
                           const QByteArray &publicKey)
    : m_FilePath(filePath)
    , m_Sha512(sha512)
    , m_PublicKey(publicKey)
{
}

bool CheckSigFunc::run()
{
    // An empty digest selects the RSA path, so passing "" means "verify the signature".
    return m_Sha512.isEmpty() ? checkRSA() : checkSHA512();
}

bool CheckSigFunc::checkRSA()
{
    QByteArray data;
    if (!readFile(m_FilePath, data)) {
        qDebug() << "RSA check failed, could not read" << m_FilePath;
        return false;
    }
    const QString sigPath = m_FilePath + QStringLiteral(".sig");
    QByteArray signature;
    if (!readFile(sigPath, signature)) {
        qDebug() << "RSA check failed, could not read" << sigPath;
        return false;
    }
    // Exceptions from the signature code are turned into a failed check rather than leaving run().
    try {
        const bool valid = rsasignature::verify(m_PublicKey, data, signature);
        qDebug() << "RSA check" << valid;
        return valid;
    } catch (const crypt_exception &e) {
        qDebug() << "RSA check failed, caught exception" << e.what();
        return false;
    }
}

bool CheckSigFunc::checkSHA512()
{
    QByteArray data;
    if (!readFile(m_FilePath, data))
        return false;
    // toHex produces lowercase hex and the comparison ignores case, so an uppercase expected
    // digest still matches. Surrounding whitespace in the expected digest does not match.
    const QString computed =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
    const bool match = computed.compare(m_Sha512, Qt::CaseInsensitive) == 0;
    qDebug() << "SHA512 check:" << m_Sha512 << computed << "=>" << match;
    return match;
}

bool CheckSigFunc::readFile(const QString &path, QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit message(tr("Could not open file %1 for reading").arg(path));
        return false;
    }
    // The whole file is held in one byte array; one too large for it counts as unreadable
    // rather than being silently truncated to a size that might still verify.
    const qint64 size = file.size();
    // Sizes close to int's maximum cannot fit in a QByteArray, so such files are refused; a 3 GB
    // file, for example, fails here.
    const bool fits = size <= std::numeric_limits<int>::max() - 64;
    if (fits)
        data.resize(static_cast<int>(size));
    // A short read also counts as failure.
    if (!fits || file.read(data.data(), size) != size) {
        emit message(tr("could not read file %1 correctly").arg(path));
        return false;
    }
    file.close();
    return true;
}
