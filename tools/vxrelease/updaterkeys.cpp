/*
 * Finds the RSA public key compiled into an updater program. Its bytes are scanned for DER
 * RSAPublicKey structures, each candidate is checked with rsasignature::checkKey, and exactly one
 * must remain. The demo key is loaded from the program's resources. keyName labels any key by a
 * SHA-256 fingerprint and its size in bits, marking the demo key.
 */
#include "updaterkeys.h"

#include "crypt_exception.h"
#include "rsasignature.h"
#include "toolfiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

const char kUpdaterProgram[] = "SharedSupport/update.app/Contents/MacOS/update";

namespace {

// A DER length at `at`: short form, or long form of one or two bytes. -1 when there is none.
int derLength(const QByteArray &bytes, int &at)
{
    // `at` is advanced past the length bytes, so the caller reads the content next.
    if (at >= bytes.size())
        return -1;
    const int first = quint8(bytes[at++]);
    if (first < 0x80)
        return first;
    // Long form: bytes 0x82 0x01 0x0a give a length of 266 and move `at` on by three.
    const int count = first & 0x7f;
    if (count < 1 || count > 2 || at + count > bytes.size())
        return -1;
    int length = 0;
    for (int i = 0; i < count; ++i)
        length = (length << 8) | quint8(bytes[at++]);
    return length;
}

// The DER RSAPublicKey starting at `start`, or nothing: SEQUENCE { INTEGER modulus of 1024 to
// 4096 bits, INTEGER exponent } whose lengths add up, as the build compiles a key in.
QByteArray keyAt(const QByteArray &bytes, int start)
{
    // `start` is at the SEQUENCE tag; `at` skips it.
    int at = start + 1;
    const int sequence = derLength(bytes, at);
    const int end = at + sequence;
    if (sequence < 0 || end > bytes.size() || at >= end || bytes[at++] != 0x02)
        return QByteArray();
    const int modulus = derLength(bytes, at);
    // A positive modulus with its top bit set starts with one zero byte.
    if (modulus < 129 || modulus > 513 || at + modulus >= end || bytes[at] != 0
        || (quint8(bytes[at + 1]) & 0x80) == 0)
        return QByteArray();
    at += modulus;
    if (bytes[at++] != 0x02)
        return QByteArray();
    const int exponent = derLength(bytes, at);
    // The exponent must end exactly where the sequence ends, or the lengths do not add up.
    if (exponent < 1 || exponent > 4 || at + exponent != end)
        return QByteArray();
    return bytes.mid(start, end - start);
}

// Every key in `bytes`, each once.
QList<QByteArray> keysIn(const QByteArray &bytes)
{
    QList<QByteArray> keys;
    // Only long-form sequence headers are searched: a key with a 129-byte modulus is already
    // longer than 127 bytes.
    for (const char *head : {"\x30\x81", "\x30\x82"}) {
        // Each search resumes one byte past the last match, so overlapping candidates are tried
        // too.
        for (int at = bytes.indexOf(head); at >= 0; at = bytes.indexOf(head, at + 1)) {
            const QByteArray key = keyAt(bytes, at);
            if (key.isEmpty() || keys.contains(key))
                continue;
            try {
                // A candidate that checkKey rejects is skipped.
                rsasignature::checkKey(key);
                keys << key;
            } catch (const crypt_exception &) {
            }
        }
    }
    return keys;
}

} // namespace

QByteArray demoPublicKey()
{
    QFile file(QStringLiteral(":/demo_public.der"));
    // Empty when the resource cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool keyInProgram(const QString &program, QByteArray &key, QString &reason)
{
    QByteArray bytes;
    if (!readWholeFile(program, bytes, reason))
        return false;
    const QList<QByteArray> keys = keysIn(bytes);
    // Zero keys and several keys both fail, with different messages.
    if (keys.size() == 1) {
        key = keys.first();
        return true;
    }
    reason = keys.isEmpty()
        ? QStringLiteral("%1 holds no public key; is it an updater program of this project?").arg(quoted(program))
        : QStringLiteral("%1 holds %2 public keys; an updater holds one").arg(quoted(program)).arg(keys.size());
    return false;
}

bool keyOfUpdater(const QString &contents, QByteArray &key, QString &reason)
{
    return keyInProgram(contents + QLatin1Char('/') + QLatin1String(kUpdaterProgram), key, reason);
}

bool isDemoKey(const QByteArray &key)
{
    // Loaded once and kept for every later call.
    static const QByteArray demo = demoPublicKey();
    return key == demo;
}

QString keyName(const QByteArray &key)
{
    // The first 16 hex digits, i.e. 8 bytes, of the key's SHA-256.
    const QString fingerprint =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    int bits = 0;
    try {
        // The bit count stays 0 when keyBits throws.
        bits = rsasignature::keyBits(key);
    } catch (const crypt_exception &) {
    }
    return QStringLiteral("%1 %2 (%3 bits)")
        .arg(isDemoKey(key) ? QStringLiteral("the demo key") : QStringLiteral("key"), fingerprint)
        .arg(bits);
}
