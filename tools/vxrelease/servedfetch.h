// The files of a served release fetched with the updater's own download code: the same
// requests, retries and stall limit, and the same trust in certificates. What the server
// answers in place of a file (a status other than 200, a transfer that breaks off, a refused
// certificate) is kept in the updater's words with the file it concerns, so an upload that
// went wrong is named file by file, as users would meet it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Fetches `paths` (relative to the folder of version `version` below the update-image URL
// `imageUrl`) into `versionDir`, `streams` at a time. Returns a line for each file that could
// not be had, in the order of `paths`.
QStringList fetchServedFiles(const QString &imageUrl, int version, const QStringList &paths,
                             const QString &versionDir, int streams);

// The version reply at `url`, fetched as the updater's version query fetches it; false with
// `failure` naming the URL and what the server answered.
bool fetchServedReply(const QString &url, QByteArray &bytes, QString &failure);

// The reply's URL on the host of `imageUrl`, where the build's defaults and the project's
// server configurations put it.
QString defaultVersionsUrl(const QString &imageUrl);
