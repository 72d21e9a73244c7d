// The key files every vxrelease command reads. A file that is not the key it should be is
// named as such before any work starts, in words rather than the crypto library's call
// names, so a release engineer who swapped the private and the public half sees it at once.
#pragma once

#include <QByteArray>
#include <QString>

// The DER RSAPrivateKey at `path` and its public half; false with `reason`
// ("'x' is not a private key (DER RSAPrivateKey)") otherwise.
bool readPrivateKey(const QString &path, QByteArray &privateKey, QByteArray &publicKey,
                    QString &reason);

// The DER RSAPublicKey at `path`; false with `reason` otherwise.
bool readPublicKey(const QString &path, QByteArray &publicKey, QString &reason);
