/*
 * Names the key behind an ini's signature and builds the sentences that say why installations
 * would refuse a release. KnownKeys tries its keys in turn with the updater's own signature check.
 * The refusal and demo-key texts only put into words the names they are given.
 */
#include "keyrules.h"

#include "checksigfunc.h"
#include "updaterkeys.h"

void KnownKeys::add(const QByteArray &key)
{
    // Empty and repeated keys are dropped, so each key is tried once, in the order it was first
    // added.
    if (!key.isEmpty() && !m_Keys.contains(key))
        m_Keys << key;
}

QByteArray KnownKeys::signerKeyOf(const QString &iniPath) const
{
    // The first key under which the signature verifies is the one named; the rest are not tried.
    for (const QByteArray &key : m_Keys) {
        if (CheckSigFunc(iniPath, QString(), key).run())
            return key;
    }
    return QByteArray();
}

QString KnownKeys::signerOf(const QString &iniPath) const
{
    const QByteArray key = signerKeyOf(iniPath);
    // keyName is called only with a key that verified, never with the empty result.
    return key.isEmpty() ? QStringLiteral("a key the check was not given") : keyName(key);
}

QString stepOneRefusal(const QString &signer, const HeldKey &installed)
{
    // The sentence also says how to mend it: only a release whose updater ini the installed key
    // accepts can move an installation to a new key.
    return QStringLiteral("update_macosx.ini is signed with %1, but %2 holds %3: its installations "
                          "would refuse the release at step one. Sign the updater's ini with the key "
                          "they hold (--updater-key); an installation moves to a new key only through "
                          "a release whose updater ini is signed with the key it holds")
        .arg(signer, installed.holder, keyName(installed.key));
}

QString stepTwoRefusal(const QString &signer, const HeldKey &next)
{
    return QStringLiteral("vx3_client_macosx.ini is signed with %1, but %2 holds %3: every update "
                          "would stop at step two. Put an updater built with the client key's public "
                          "half (-DVX_UPDATE_PUBLIC_KEY) into the bundle, or sign the client's ini with "
                          "the key it holds")
        .arg(signer, next.holder, keyName(next.key));
}

QString demoKeyProblem(const QString &what, const QByteArray &key, bool demoKeyMeant)
{
    // Empty when the key is allowed, so a caller tells "no problem" by isEmpty alone.
    if (demoKeyMeant || !isDemoKey(key))
        return QString();
    return QStringLiteral("%1 is the demo key, whose private half is published with the source: an "
                          "updater that holds it takes a release from anyone. Say --demo-key for a "
                          "demo or a test; for a release, make a key (vxrelease keygen) and build the "
                          "updater with it (-DVX_UPDATE_PUBLIC_KEY)")
        .arg(what);
}
