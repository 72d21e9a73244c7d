// What the release tools say when they fail: one line that names the file at fault and the
// reason in words, the documented exit code, and nothing written. The inputs are real: a
// patch and a container made by the built tool, then cut, damaged or aimed at another file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ToolRun {
    int exitCode;
    QString out;
    QString err;
};

class ToolErrors : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = new QTemporaryDir;
        QByteArray old;
        for (int i = 0; i < 4000; ++i)
            old += "line " + QByteArray::number(i * 37 % 1009) + " of the old file\n";
        QByteArray next = old;
        next.replace(20000, 9, "the new file");
        write("old", old);
        write("new", next);
        write("other", old.left(30000) + "another version" + old.mid(30000));
        write("garbage", "neither a patch nor a container");
        write("empty", "");
        QDir(s_Dir->path()).mkdir("folder");
        QDir(s_Dir->path()).mkdir("keys");
        QDir(s_Dir->path()).mkpath("bundle/Contents");
        write("bundle/Contents/readme", "a bundle of one file");
        QFile::copy(VX_SOURCE_DIR "/resources/keys/demo_public.der", s_Dir->filePath("public.der"));
        write("keys/private.der", "an earlier key");
        s_SetUp = run(VXPATCH_TOOL, {"make", "old", "new", "patch"}).exitCode == 0
            && run(VXPATCH_TOOL, {"pack", "new", "packed"}).exitCode == 0
            && run(VXRELEASE_TOOL, {"sign", "--key", VX_SOURCE_DIR "/resources/keys/demo_private.der",
                                    "old"}).exitCode == 0;
        write("tampered", "not the old file");
        write("tampered.sig", read("old.sig"));
        const QByteArray patch = read("patch"), packed = read("packed");
        write("cut.patch", patch.left(10));
        write("wrongresult.patch", withTargetChecksumChanged(patch));
        write("oldformat.patch", QByteArray::fromHex("c3ded503") + varint(20110215) + patch.mid(8));
        QByteArray damaged = packed;
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
        write("damaged.pk", damaged);
    }

    static void TearDownTestSuite()
    {
        delete s_Dir;
        s_Dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_SetUp) << "the tools could not make the patch, the container and the signature";
        write("out", "previous");
    }

    static ToolRun run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(s_Dir->path());
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    static void write(const QString &name, const QByteArray &content)
    {
        QFile file(s_Dir->filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray read(const QString &name)
    {
        QFile file(s_Dir->filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QStringList entries() { return QDir(s_Dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    static QByteArray varint(quint32 value)
    {
        QByteArray bytes;
        for (; value >= 0x80; value >>= 7)
            bytes += char((value & 0x7f) | 0x80);
        return bytes + char(value);
    }

    // The patch's header is four varints (magic, version, old and new checksum): the new
    // file's checksum changed makes a patch whose result never matches.
    static QByteArray withTargetChecksumChanged(QByteArray patch)
    {
        int at = 0;
        for (int field = 0; field < 3; ++field) {
            while (patch[at] & 0x80)
                ++at;
            ++at;
        }
        patch[at] = char(patch[at] ^ 0x01);
        return patch;
    }

    static QTemporaryDir *s_Dir;
    static bool s_SetUp;
};

QTemporaryDir *ToolErrors::s_Dir = nullptr;
bool ToolErrors::s_SetUp = false;

TEST_F(ToolErrors, EachFailureSaysWhatWhichFileAndWhyInOneLine)
{
    const QString vxpatch = VXPATCH_TOOL, vxrelease = VXRELEASE_TOOL;
    const QString privateKey = VX_SOURCE_DIR "/resources/keys/demo_private.der";
    const struct {
        QString tool;
        QStringList arguments;
        const char *message;
        int exitCode;
    } cases[] = {
        {vxpatch, {"apply", "missing", "patch", "out"}, "vxpatch apply: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"apply", "old", "missing", "out"}, "vxpatch apply: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"apply", "folder", "patch", "out"}, "vxpatch apply: cannot read 'folder': Is a directory", 1},
        {vxpatch, {"apply", "other", "patch", "out"}, "vxpatch apply: the patch was made for another version of 'other'", 1},
        {vxpatch, {"apply", "empty", "patch", "out"}, "vxpatch apply: the patch was made for another version of 'empty'", 1},
        {vxpatch, {"apply", "old", "garbage", "out"}, "vxpatch apply: 'garbage' is not a patch", 1},
        {vxpatch, {"apply", "old", "empty", "out"}, "vxpatch apply: 'empty' is not a patch", 1},
        {vxpatch, {"apply", "old", "cut.patch", "out"},
         "vxpatch apply: 'cut.patch' is damaged: the patch's header or list of executables is cut off or damaged", 1},
        {vxpatch, {"apply", "old", "wrongresult.patch", "out"},
         "vxpatch apply: 'wrongresult.patch' is damaged: its result is not the file it was made for", 1},
        {vxpatch, {"apply", "old", "oldformat.patch", "out"},
         "vxpatch apply: 'oldformat.patch' cannot be applied: the patch is of a format version this engine does not know", 1},
        {vxpatch, {"apply", "old", "patch", "folder/missing/out"},
         "vxpatch apply: cannot write 'folder/missing/out': No such file or directory", 1},
        {vxpatch, {"unpack", "garbage", "out"}, "vxpatch unpack: 'garbage' is not a packed container", 1},
        {vxpatch, {"unpack", "empty", "out"}, "vxpatch unpack: 'empty' is not a packed container", 1},
        {vxpatch, {"unpack", "damaged.pk", "out"},
         "vxpatch unpack: 'damaged.pk' is damaged: it does not unpack to the file it was made from", 1},
        {vxpatch, {"unpack", "missing", "out"}, "vxpatch unpack: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"pack", "missing", "out"}, "vxpatch pack: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"pack", "new", "folder/missing/out"},
         "vxpatch pack: cannot write 'folder/missing/out': No such file or directory", 1},
        {vxpatch, {"make", "old", "missing", "out"}, "vxpatch make: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"make", "empty", "new", "out"}, "vxpatch make: 'empty' is empty; ship the new file instead of a patch", 1},
        {vxpatch, {"diff", "garbage", "missing", "out"}, "vxpatch diff: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"patch", "old", "garbage", "out"},
         "vxpatch patch: 'garbage' does not apply to 'old': it is damaged, or was made from another file", 1},
        {vxpatch, {"patch", "--header", "garbage", "garbage", "out"},
         "vxpatch patch: 'garbage' does not apply to 'garbage': it is damaged, or was made from another file", 1},
        {vxpatch, {"info", "missing"}, "vxpatch info: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"explain", "old", "missing"}, "vxpatch explain: cannot read 'missing': No such file or directory", 1},
        {vxpatch, {"explain", "folder", "new"}, "vxpatch explain: cannot read 'folder': Is a directory", 1},
        {vxpatch, {"explain", "empty", "new"}, "vxpatch explain: 'empty' is empty; no patch is made from it", 1},
        {vxpatch, {"pack", "new"}, "vxpatch pack: expected 2 file arguments, got 1", 2},
        {vxrelease, {"keygen", "keys"}, "vxrelease keygen: 'keys/private.der' exists; a key is never replaced", 1},
        {vxrelease, {"sign", "--key", "missing", "old"}, "vxrelease sign: cannot read 'missing': No such file or directory", 1},
        {vxrelease, {"sign", "--key", "folder", "old"}, "vxrelease sign: cannot read 'folder': Is a directory", 1},
        {vxrelease, {"sign", "--key", "garbage", "old"}, "vxrelease sign: 'garbage' is not a private key (DER RSAPrivateKey)", 1},
        {vxrelease, {"sign", "--key", "public.der", "old"}, "vxrelease sign: 'public.der' is not a private key (DER RSAPrivateKey)", 1},
        {vxrelease, {"verify", "--key", "public.der", "missing"}, "vxrelease verify: cannot read 'missing': No such file or directory", 1},
        {vxrelease, {"verify", "--key", "public.der", "new"}, "vxrelease verify: cannot read 'new.sig': No such file or directory", 1},
        {vxrelease, {"verify", "--key", "garbage", "old"}, "vxrelease verify: 'garbage' is not a public key (DER RSAPublicKey)", 1},
        {vxrelease, {"verify", "--key", "public.der", "tampered"},
         "vxrelease verify: the signature 'tampered.sig' does not match 'tampered' under the key 'public.der'", 1},
        {vxrelease, {"versions", "folder/missing/reply", "stable=2:3.0.2"},
         "vxrelease versions: cannot write 'folder/missing/reply': No such file or directory", 1},
        {vxrelease, {"versions", "reply", "stable=two"},
         "vxrelease versions: \"stable=two\" is not CHANNEL=NUMBER:TEXT with a positive NUMBER", 2},
        // "folder" stands for the site: an empty one, which nothing may be written to.
        {vxrelease, {"publish", "--key", privateKey, "missing", "2", "folder"},
         "vxrelease publish: cannot read 'missing': No such file or directory", 1},
        {vxrelease, {"publish", "--key", privateKey, "keys", "2", "folder"},
         "vxrelease publish: 'keys' is not a bundle: it has no Contents folder", 1},
        {vxrelease, {"publish", "--key", privateKey, "--from", "missing", "bundle", "2", "folder"},
         "vxrelease publish: cannot read 'missing': No such file or directory", 1},
        {vxrelease, {"publish", "--key", "public.der", "bundle", "2", "folder"},
         "vxrelease publish: 'public.der' is not a private key (DER RSAPrivateKey)", 1},
        {vxrelease, {"publish", "--key", privateKey, "--site-key", "garbage", "bundle", "2", "folder"},
         "vxrelease publish: 'garbage' is not a public key (DER RSAPublicKey)", 1},
        {vxrelease, {"publish", "--key", privateKey, "--from-site", "1", "bundle", "2", "folder"},
         "vxrelease publish: version 1 is not on the site 'folder'", 1},
        {vxrelease, {"publish", "--key", privateKey, "--description", "missing", "bundle", "2", "folder"},
         "vxrelease publish: cannot read 'missing': No such file or directory", 1},
        {vxrelease, {"check", "--key", "garbage", "folder", "2", "--from", "bundle"},
         "vxrelease check: 'garbage' is not a public key (DER RSAPublicKey)", 1},
        {vxrelease, {"check", "--key", "public.der", "folder", "2", "--from", "bundle"},
         "vxrelease check: version 2 is not on the site 'folder'", 1},
    };
    const QStringList before = entries();
    for (const auto &c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const ToolRun result = run(c.tool, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << what;
        EXPECT_EQ(result.err.section('\n', 0, 0).toStdString(), c.message) << what;
        if (c.exitCode == 1) {
            EXPECT_EQ(result.err.count('\n'), 1) << what << ": " << result.err.toStdString();
        }
        EXPECT_EQ(result.out.toStdString(), "") << what;
        EXPECT_EQ(read("out"), QByteArray("previous")) << what;
        EXPECT_EQ(entries(), before) << what;
        EXPECT_TRUE(QDir(s_Dir->filePath("folder")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << what;
    }
}

} // namespace
