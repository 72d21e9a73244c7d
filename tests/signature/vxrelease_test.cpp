/*
 * Exercises vxrelease's keygen, sign and verify commands. It checks interoperation with openssl
 * and the updater's CheckSigFunc, the modes of generated key files under several umasks, that
 * keygen refuses to replace keys, and a table of exit codes. Exit code 0 is success, 1 is a failed
 * operation on keys or files, and 2 is a malformed command line.
 */
#include "checksigfunc.h"
#include "signaturefixture.h"

#include <QFile>

#include <sys/stat.h>

using namespace sigtest;

namespace {

// `output`, when given, receives what the program printed.
int vxrelease(const QStringList &args, QByteArray *output = nullptr)
{
    return runProgram(QStringLiteral(VXRELEASE_PATH), args, output);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct KeySize {
    const char *name;
    QStringList bitsOption;  // empty: keygen's default
    int bits;
};

class KeygenSizeTest : public SignatureTest, public ::testing::WithParamInterface<KeySize>
{
};

// A key pair from keygen, of every size it offers, has the form the build accepts and
// interoperates with openssl in both directions (openssl signs, our verify and the updater's
// own check accept; our sign, openssl verifies), and a signature as long as the modulus.
TEST_P(KeygenSizeTest, SignaturesInteroperateAndTheUpdaterVerifiesThem)
{
    if (!haveOpenssl())
        GTEST_SKIP() << "openssl not installed";
    const KeySize &size = GetParam();
    const QString keys = path("keys");
    // An empty bitsOption leaves out --bits, so keygen uses its default size.
    ASSERT_EQ(vxrelease(QStringList{"keygen"} + size.bitsOption + QStringList{keys}), 0);
    const QString priv = keys + "/private.der", pub = keys + "/public.der";
    QByteArray parsed;
    // openssl reads the public key as a DER RSAPublicKey; its text dump names the modulus size,
    // for example "3072 bit".
    ASSERT_EQ(runProgram("openssl", {"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", pub,
                                     "-noout", "-text"},
                         &parsed),
              0);
    EXPECT_TRUE(parsed.contains(QByteArray::number(size.bits) + " bit")) << parsed.constData();

    const QString ours = write("ours.ini", "[a]\nb=c::1\n");
    ASSERT_EQ(vxrelease({"sign", "--key", priv, ours}), 0);
    // A signature is as long as the modulus in bytes, for example 3072 / 8 = 384.
    EXPECT_EQ(QFileInfo(ours + ".sig").size(), size.bits / 8);
    EXPECT_TRUE(opensslVerify(pub, ours, m_Dir.path()));
    EXPECT_EQ(vxrelease({"verify", "--key", pub, ours}), 0);
    EXPECT_TRUE(CheckSigFunc(ours, QString(), readAll(pub)).run());

    const QString theirs = write("theirs.ini", QByteArray(5000, 'z'));
    ASSERT_TRUE(opensslSign(priv, theirs));
    EXPECT_EQ(vxrelease({"verify", "--key", pub, theirs}), 0);
    EXPECT_TRUE(CheckSigFunc(theirs, QString(), readAll(pub)).run());
    // The file is rewritten at the same length with its last byte changed, while the old .sig
    // stays, so both checks must now fail and verify exits 1.
    write("theirs.ini", QByteArray(4999, 'z') + 'y');
    EXPECT_EQ(vxrelease({"verify", "--key", pub, theirs}), 1);
    EXPECT_FALSE(CheckSigFunc(theirs, QString(), readAll(pub)).run());
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeygenSizeTest,
                         ::testing::Values(KeySize{"Smallest", {"--bits", "2048"}, 2048},
                                           KeySize{"Default", {}, 3072},
                                           KeySize{"Largest", {"--bits", "4096"}, 4096}),
                         [](const auto &info) { return std::string(info.param.name); });

// Signing with the committed demo key gives signatures the updater's built-in key accepts
// (the default build) and openssl accepts too.
TEST_F(SignatureTest, DemoKeySignatureVerifiesWithOpenssl)
{
    if (!haveOpenssl())
        GTEST_SKIP() << "openssl not installed";
    const QString file = write("demo.ini", "[client]\n");
    ASSERT_EQ(vxrelease({"sign", "--key", demoPrivateKey(), file}), 0);
    EXPECT_TRUE(opensslVerify(demoPublicKey(), file, m_Dir.path()));
    EXPECT_EQ(vxrelease({"verify", "--key", demoPublicKey(), file}), 0);
}

int modeOf(const QString &path)
{
    struct stat info;
    // Uses stat, which follows links, unlike the lstat helper in the release fixture.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The private half is its owner's alone and the public half, which gets built into the
// updater, is no one else's to change, whatever the umask of the shell that made them.
TEST_F(SignatureTest, KeygenModesWhateverTheUmask)
{
    for (const char *umask : {"000", "077", "022"}) {
        const QString keys = path(QStringLiteral("keys-%1").arg(umask));
        // In the shell script $0 is the vxrelease path and "$1" the keys folder, and `exec` passes
        // vxrelease's exit code back.
        EXPECT_EQ(runProgram("/bin/sh", {"-c", QStringLiteral("umask %1 && exec \"$0\" keygen --bits 2048 \"$1\"").arg(umask),
                                         VXRELEASE_PATH, keys}),
                  0);
        EXPECT_EQ(modeOf(keys + "/private.der"), 0600) << umask;
        EXPECT_EQ(modeOf(keys + "/public.der"), 0644) << umask;
        // The keys folder itself must have no group or other bits under any of the three masks.
        EXPECT_EQ(modeOf(keys) & 077, 0) << umask;
    }
}

TEST_F(SignatureTest, KeygenNeverReplacesAKey)
{
    const QString keys = path("keys");
    ASSERT_EQ(vxrelease({"keygen", keys}), 0);
    QFile priv(keys + "/private.der");
    ASSERT_TRUE(priv.open(QIODevice::ReadOnly));
    const QByteArray before = priv.readAll();
    priv.close();
    // The second keygen into the same folder exits 1, and the private key bytes must be unchanged.
    EXPECT_EQ(vxrelease({"keygen", keys}), 1);
    ASSERT_TRUE(priv.open(QIODevice::ReadOnly));
    EXPECT_EQ(priv.readAll(), before);
}

struct ExitCase {
    const char *name;
    // Used by the substitution loop in the ExitCode test.
    QStringList args;  // "%d" is replaced by the scratch directory
    int exitCode;
};

class VxreleaseExitTest : public SignatureTest, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P(VxreleaseExitTest, ExitCode)
{
    write("data", "payload");
    write("bad.der", "not a key");
    // Every case starts with "data" and a valid data.sig; verify_good depends on that signature,
    // and verify_missing_sig verifies bad.der, which has none.
    ASSERT_EQ(vxrelease({"sign", "--key", demoPrivateKey(), path("data")}), 0);
    QStringList args;
    for (const QString &arg : GetParam().args)
        args << QString(arg).replace("%d", m_Dir.path());
    QByteArray output;
    EXPECT_EQ(vxrelease(args, &output), GetParam().exitCode) << output.constData();
}

// Usage errors exit 2. For bits, 1024 and 8192 are out of range, 3071 is not a whole number of
// bytes, and "many" is not a number. Failures reading keys or files exit 1.
const ExitCase kExitCases[] = {
    {"help", {"--help"}, 0},
    {"no_command", {}, 2},
    {"unknown_command", {"publish"}, 2},
    {"keygen_without_dir", {"keygen"}, 2},
    {"keygen_too_few_bits", {"keygen", "--bits", "1024", "%d/keys"}, 2},
    {"keygen_too_many_bits", {"keygen", "--bits", "8192", "%d/keys"}, 2},
    {"keygen_bits_not_bytes", {"keygen", "--bits", "3071", "%d/keys"}, 2},
    {"keygen_bits_not_a_number", {"keygen", "--bits", "many", "%d/keys"}, 2},
    {"sign_without_key", {"sign", "%d/data"}, 2},
    {"verify_two_files", {"verify", "--key", "k", "a", "b"}, 2},
    {"sign_missing_key_file", {"sign", "--key", "%d/none.der", "%d/data"}, 1},
    {"sign_with_garbage_key", {"sign", "--key", "%d/bad.der", "%d/data"}, 1},
    {"sign_with_public_key", {"sign", "--key", VX_SOURCE_DIR "/resources/keys/demo_public.der",
                              "%d/data"}, 1},
    {"sign_missing_file", {"sign", "--key", VX_SOURCE_DIR "/resources/keys/demo_private.der",
                           "%d/none"}, 1},
    {"verify_missing_sig", {"verify", "--key", VX_SOURCE_DIR "/resources/keys/demo_public.der",
                            "%d/bad.der"}, 1},
    {"verify_garbage_key", {"verify", "--key", "%d/bad.der", "%d/data"}, 1},
    {"verify_good", {"verify", "--key", VX_SOURCE_DIR "/resources/keys/demo_public.der",
                     "%d/data"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, VxreleaseExitTest, ::testing::ValuesIn(kExitCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
