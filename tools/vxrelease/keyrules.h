// What a release's keys must be for its users to take it, in words that say what to do. Step
// one runs the installed updater, which checks update_macosx.ini with the key built into it;
// step two runs the new updater, which checks vx3_client_macosx.ini with its own. A release
// signed otherwise is refused on every installation it meets, so publish refuses it before it
// places anything and the check fails it. The demo key's private half is published with the
// source, so a release signed with it, or an updater holding it, must be meant.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// An updater program and the key built into it.
struct HeldKey {
    QString holder;  // "the updater of releases/2/Voxtrel.app"
    QByteArray key;
};

// The keys a check knows, to name the one that signed an ini.
class KnownKeys
{
public:
    void add(const QByteArray &key);
    // The key that signed the ini at `iniPath` (its signature beside it); empty when none of
    // the known keys did.
    QByteArray signerKeyOf(const QString &iniPath) const;
    // Its name, or words saying that none of the known keys signed it.
    QString signerOf(const QString &iniPath) const;

private:
    QList<QByteArray> m_Keys;
};

// Why the installations whose updater is `installed` refuse an updater ini signed by `signer`.
QString stepOneRefusal(const QString &signer, const HeldKey &installed);
// Why step two's updater `next` refuses a client ini signed by `signer`.
QString stepTwoRefusal(const QString &signer, const HeldKey &next);
// Why `what` (a signing key or an updater's key) needs --demo-key; empty when it is not the
// demo key or `demoKeyMeant`.
QString demoKeyProblem(const QString &what, const QByteArray &key, bool demoKeyMeant);
