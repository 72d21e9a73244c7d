// The key each updater program holds, read from the program's own bytes. An updater accepts
// only product inis signed with the key built into it, so a release is held against the
// programs its users will run, not against what a release engineer believes was built: the
// installed updater's key must have signed update_macosx.ini, the new updater's the client's
// ini. Keys are named by a short fingerprint, and the demo key, whose private half is
// published with the source, by its name.
#pragma once

#include <QByteArray>
#include <QString>

// The updater program of a client bundle, relative to its Contents folder: the one the client
// starts for step one, and the one step one assembles and starts for step two.
extern const char kUpdaterProgram[];

// The DER RSAPublicKey built into the program at `program`; false with `reason` when it holds
// none or several.
bool keyInProgram(const QString &program, QByteArray &key, QString &reason);

// The key of the updater in the bundle (or installation) whose Contents folder is `contents`.
bool keyOfUpdater(const QString &contents, QByteArray &key, QString &reason);

// "key 1a2b3c4d5e6f7a8b (3072 bits)", or "the demo key (...)".
QString keyName(const QByteArray &key);

bool isDemoKey(const QByteArray &key);
// The demo key's public half (resources/keys/demo_public.der).
QByteArray demoPublicKey();
