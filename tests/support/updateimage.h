// Builds the update-image folder of one version, as the release server holds it: the delivered
// files in their section folders and the product ini, packed ("._lzma2_") and signed (".sig")
// with the demo key, by the release tools of this build. Tests serve the folder over loopback.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vxtest {

class HttpTestServer;

class UpdateImage
{
public:
    // `root` is the folder the image server serves; the version folder goes below it.
    UpdateImage(const QString &root, int version);

    // A two-field line: the file is delivered as it is installed, under `name`.
    void addFile(const QString &section, const QString &name, const QByteArray &content);
    // A five-field line: delivered packed as `targetName` + "._lzma2_", installed as `targetName`.
    void addPackedFile(const QString &section, const QString &targetName, const QByteArray &content);
    // A patch line for `targetName` against the installed `base`. `patch` is delivered as it
    // is, so a test may publish one the engine refuses or one that makes another file.
    void addPatch(const QString &section, const QString &targetName, const QByteArray &base,
                  const QByteArray &patch);
    void addDelete(const QString &path, int type);
    void addCommand(const QString &section, const QString &program, const QString &value);

    // Writes the product ini under `iniName` ("update_macosx.ini", "vx3_client_macosx.ini"),
    // packed and signed; false with `error` set when a release tool failed.
    bool publish(const QString &iniName, QString *error);

    // Answers every file of the version folder at `prefix` + version + "/" + its path.
    void serve(HttpTestServer &server, const QString &prefix) const;

    QString versionDir() const;
    static QString sha512(const QByteArray &data);
    // The ensemble patch the release tool makes from `from` to `to`; empty on failure.
    static QByteArray makePatch(const QByteArray &from, const QByteArray &to, QString *error);
    // Runs a release tool of this build; false with `error` set on failure.
    static bool runTool(const QString &tool, const QStringList &args, QString *error);

private:
    void line(const QString &section, const QString &key, const QString &value);
    bool writeFile(const QString &path, const QByteArray &content, QString *error) const;

    QString m_Root;
    int m_Version;
    QList<QPair<QString, QString>> m_Lines; // section, "key=value"
    QList<QPair<QString, QByteArray>> m_Pending; // files to write under the version folder
    QList<QString> m_ToPack; // version-relative paths to pack in place
};

} // namespace vxtest
