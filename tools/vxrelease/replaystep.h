// One step of an update replayed from a published version folder alone, with the updater's
// own code for every decision and every byte: the product ini unpacked and checked against
// the key the running updater would hold, the work lists made by the updater's parser against
// the installation, each delivered file checked against its line, each final file made by
// the updater's unpackers and patch applier and checked against its SHA-512, given the
// updater's modes, and the deletions made by its delete task. Nothing here restates a rule of
// the updater, so a release that passes is one the updater installs.
#pragma once

#include "keyrules.h"
#include "updatelists.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class ProgressLine;
class SiteFiles;

struct ReplayStep {
    int updateType = 1;            // 0: the updater product (step one), 1: the client
    int version = 0;
    HeldKey updater;               // the updater that runs the step: the product ini must verify with its key
    const KnownKeys *known = nullptr; // names the key that signed an ini the updater refuses
    QString installContents;       // the installation's Contents folder; step two changes it
    QString tempDir;               // the step's own; step one assembles the new updater here
    int jobs = 0;
    QString label;                 // for the progress line
};

struct ReplayCounts {
    int patched = 0;
    int whole = 0;
    int deleted = 0;
    QStringList made;  // the target paths of the files the step made
};

// Unpacks the step's product ini from the version folder into `tempDir`, with its signature.
bool unpackProductIni(const QString &versionDir, int updateType, const QString &tempDir,
                      QString &failure);

// The same, then checks the signature with each of `publicKeys` until one verifies; that one
// goes to `signer` when given.
bool fetchProductIni(const QString &versionDir, int updateType, const QList<QByteArray> &publicKeys,
                     const QString &tempDir, QString &failure, QByteArray *signer = nullptr);

// The updater's parser over the product ini in `tempDir`, against `installContents` (which
// need not exist: every file is then delivered whole). A line the parser warns about fails.
bool buildWorkLists(int updateType, const QString &tempDir, const QString &installContents,
                    UpdateLists &lists, QString &failure);

// Every file the product ini in `tempDir` names: the whole files, and the patches (`patch` set).
bool namedFiles(int updateType, const QString &tempDir, QList<DownloadEntry> &named, QString &failure);

// Every file the product ini in `tempDir` names, whole files and patches, is in the version
// folder with its size and digest; `problems` gets a line for each one that is not.
bool checkNamedFiles(int updateType, const QString &tempDir, SiteFiles &files, QStringList &problems);

// Runs the whole step. `problems` gets what the updater would stop at before it installs
// anything (the ini, its parse), or else every delivered file that is not as its line says
// and every final file that does not come out as its line says.
bool replayStep(const ReplayStep &step, SiteFiles &files, ProgressLine &progress,
                ReplayCounts &counts, QStringList &problems);

// Where step one leaves the file of `entry` in its temp dir.
QString assembledPath(const ReplaceEntry &entry);
