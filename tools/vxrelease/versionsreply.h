// `vxrelease versions`: the version server's whole reply, one `Versions` message naming the
// current version of each channel. The server hands the file out unchanged, so switching a
// channel to a new release is writing this file again.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// `channels` are "name=number:text" words. Returns the exit code (0, 1, or 2 for a word
// that does not have that form).
int writeVersionsReply(const QString &outFile, const QStringList &channels, int licenseAgreementId);

// The reply's file name in a site folder, the path the updater asks for.
extern const char kVersionsReplyName[];

// Whether the reply of `site` names, for every channel, a version folder that is there (or
// is `stagedVersion`, about to be). `summary` lists the channels; `failure` says what is wrong.
bool checkVersionsReply(const QString &site, int stagedVersion, QString &summary, QString &failure);

// The same for the reply's bytes, named `shown` in words. `absence(number)` says why version
// `number` is not there ("which is not on the site"), empty when it is.
bool checkReplyBytes(const QByteArray &bytes, const QString &shown,
                     const std::function<QString(int number)> &absence, QString &summary,
                     QString &failure);
