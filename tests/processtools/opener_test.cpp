// The bundle opener as a program: which executable of a bundle it starts, and how it refuses.
#include "bundlefixture.h"
#include "support/eventloop.h"

#include <QFile>

#include <functional>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bundletest;

namespace {

// exitCode stays -1 when the opener does not finish within 10 s, so a hang shows up as a failed
// comparison instead of a blocked test.
struct OpenerRun {
    int exitCode = -1;
    QByteArray out, err;
};

OpenerRun runOpener(const QStringList &args)
{
    QProcess process;
    process.start(builtOpener(), args);
    OpenerRun run;
    // waitForFinished also returns false if the program never started; then no output is read.
    if (!process.waitForFinished(10000))
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

TEST(Opener, StartsTheExecutableThatInfoPlistNames)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + "/Tool.app";
    makeBundle(bundle, "helper");
    // The bundle now holds two executables. Only Info.plist can pick "tool", and its decoy nested
    // entry must not pick "wrong".
    makeBundle(bundle, "tool", "tool");
    const OpenerRun run = runOpener({bundle});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(waitForStart(bundle, "tool"));
    // Spinning 200 ms gives a wrongly started helper time to leave its marker before the check
    // that it did not.
    vxtest::spinFor(200);
    EXPECT_FALSE(QFile::exists(startedMarker(bundle, "helper")));
}

TEST(Opener, WithoutInfoPlistStartsTheOnlyExecutable)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + "/Tool.app";
    makeBundle(bundle, "only");
    // An empty data file made without the execute bit must not count as a second executable beside
    // "only".
    QFile data(bundle + "/Contents/MacOS/readme.txt");
    data.open(QIODevice::WriteOnly);
    data.close();
    EXPECT_EQ(runOpener({bundle}).exitCode, 0);
    EXPECT_TRUE(waitForStart(bundle, "only"));
}

// Every updater bundle carries a copy of the opener beside its program: the opener never
// takes that copy for the program, whether Info.plist names one or not.
TEST(Opener, CopyOfTheOpenerIsNeverTheProgram)
{
    // "" makes no Info.plist; "update" writes one naming the program. Each round uses a fresh temp
    // dir.
    for (const char *plistName : {"", "update"}) {
        SCOPED_TRACE(plistName);
        QTemporaryDir dir;
        const QString bundle = dir.path() + "/update.app";
        // The bundle carries a copy named "open", like the real opener, beside its program
        // "update".
        makeBundle(bundle, "open");
        makeBundle(bundle, "update", plistName);
        const OpenerRun run = runOpener({bundle});
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(waitForStart(bundle, "update"));
        EXPECT_FALSE(QFile::exists(startedMarker(bundle, "open")));
    }
}

// setUp builds the case under the temp root and returns the path to pass, or a null QString to
// pass no argument. error is a substring expected on stderr.
struct Refusal {
    const char *name;
    std::function<QString(const QString &root)> setUp;
    int exitCode;
    const char *error;
};

class OpenerRefuses : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(OpenerRefuses, WithAClearError)
{
    QTemporaryDir dir;
    const QString bundle = GetParam().setUp(dir.path());
    // A null path means the opener is run with no arguments at all.
    const OpenerRun run = runOpener(bundle.isNull() ? QStringList{} : QStringList{bundle});
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_TRUE(run.err.contains(GetParam().error)) << run.err.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Opener, OpenerRefuses,
    ::testing::Values(
        Refusal{"NoArgument", [](const QString &) { return QString(); }, 2, "expected exactly one bundle path"},
        Refusal{"NoBundle", [](const QString &root) { return root + "/Missing.app"; }, 1, "no application bundle at"},
        Refusal{"TwoExecutablesNoPlist",
                [](const QString &root) {
                    makeBundle(root + "/Tool.app", "a");
                    makeBundle(root + "/Tool.app", "b");
                    return root + "/Tool.app";
                },
                1, "holds 2 executables"},
        Refusal{"PlistNamesMissingProgram",
                [](const QString &root) {
                    // Program "a" exists but Info.plist names "gone", which is not there; the
                    // opener must refuse instead of falling back to the only executable.
                    makeBundle(root + "/Tool.app", "a", "gone");
                    QFile::remove(root + "/Tool.app/Contents/MacOS/gone");
                    return root + "/Tool.app";
                },
                1, "named by Info.plist is missing"},
        Refusal{"PlistNamesTheOpener",
                [](const QString &root) {
                    // The only executable is the opener copy, and Info.plist names it.
                    makeBundle(root + "/Tool.app", "open", "open");
                    return root + "/Tool.app";
                },
                1, "names the opener open"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Opener, HelpExplainsAndSucceeds)
{
    // --help counts as success and prints the usage on stdout, not stderr.
    const OpenerRun run = runOpener({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("Usage: open BUNDLE"));
}

} // namespace
