/*
 * Tests that building the update lists from a product ini compares it correctly against an
 * installed tree and a temp dir. Each Case writes an ini whose {TOKEN}s are expanded to SHA-512
 * digests, places the installed and temp files, and runs MakeDownloadReplaceListFunc. Each of the
 * five UpdateLists is turned into pipe-joined rows and compared with the expectations, along with
 * the messages after the first and the files left in the temp dir. Further tests drive the task
 * wrapper for progress and for when the caller's lists change, and check the OS name codes.
 */
#include "configuration.h"
#include "makedownloadreplacelistfunc.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "support/eventloop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Lets gtest print mismatched QStrings as quoted text instead of raw bytes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Files are named by a token; their content is derived from it, and "{TOKEN}" in an ini
// or an expectation stands for the SHA-512 of that content.
QByteArray content(const QString &token)
{
    // For example, token "NEW" gives the bytes "content of NEW"; a file placed with token NEW
    // therefore matches {NEW} in the ini.
    return "content of " + token.toUtf8();
}

QString digest(const QString &token)
{
    // toHex gives lowercase hex, 128 characters for SHA-512, and the ini and the expected rows
    // must use the same form.
    return QString::fromLatin1(
        QCryptographicHash::hash(content(token), QCryptographicHash::Sha512).toHex());
}

QString expand(QString text)
{
    // Only uppercase letters and digits inside braces count as a token, so other braced text stays
    // literal.
    static const QRegularExpression tokenRe(QStringLiteral("\\{([A-Z0-9]+)\\}"));
    QRegularExpressionMatch m;
    // Each pass searches again from the start. It ends because digests contain no braces. Example:
    // "{A}::4" becomes the digest of "content of A" followed by "::4".
    while ((m = tokenRe.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(), digest(m.captured(1)));
    return text;
}

using Files = QMap<QString, QString>;  // relative path -> content token ("DIR" makes a folder)

// One ini scenario. updateType 0 is the updater step; any other value is the client step, which
// picks the ini file name and the first message. result is what run() must return.
struct Case {
    const char *name;
    int updateType;
    const char *ini;
    Files installed;
    Files temp;
    bool result;
    QStringList downloads;     // section|name|hash|size
    QStringList replacements;  // section|name|hash|size|targetName|patchName
    QStringList deletions;     // path|recursive
    QStringList preInstall;    // program|args joined by ' '|required
    QStringList postInstall;
    QStringList messages;      // expected among the messages, after the first
    Files tempAfter;           // expected in the temp dir afterwards
};

QStringList rows(const UpdateLists &l, int which)
{
    QStringList out;
    // Arguments are joined with single spaces, so ["--dir=X", "-v"] prints as "--dir=X -v".
    auto cmd = [](const InstallCommand &c) {
        return QStringLiteral("%1|%2|%3").arg(c.program, c.arguments.join(' '),
                                              c.required ? "required" : "optional");
    };
    // which selects the list: 0 downloads, 1 replacements, 2 deletions, 3 preInstall, 4
    // postInstall; any other value gives an empty list.
    switch (which) {
    case 0:
        for (const auto &d : l.downloads)
            out << QStringLiteral("%1|%2|%3|%4").arg(d.section, d.name, d.hash).arg(d.size);
        break;
    case 1:
        for (const auto &r : l.replacements)
            out << QStringLiteral("%1|%2|%3|%4|%5|%6")
                       .arg(r.section, r.name, r.hash)
                       .arg(r.size)
                       .arg(r.targetName, r.patchName);
        break;
    case 2:
        for (const auto &d : l.deletions)
            out << QStringLiteral("%1|%2").arg(d.path, d.recursive ? "recursive" : "single");
        break;
    case 3:
        for (const auto &c : l.preInstall)
            out << cmd(c);
        break;
    case 4:
        for (const auto &c : l.postInstall)
            out << cmd(c);
        break;
    }
    return out;
}

QStringList expandAll(const QStringList &list, const QString &installDir)
{
    QStringList out;
    for (const QString &s : list)
        out << expand(s).replace("$INSTALL", installDir);
    return out;
}

void place(const QString &root, const Files &files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + "/" + it.key();
        // The value "DIR" makes a folder instead of a file; a folder is what turns a delete line
        // into a recursive deletion.
        if (it.value() == "DIR") {
            QDir().mkpath(path);
            continue;
        }
        // Parent folders are made first so nested keys like "MacOS/app" work. A key with ".."
        // lands outside root, which the rejection case uses to put "../outside" beside the install
        // dir.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content(it.value()));
    }
}

class ProductIniTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        m_Configuration.m_TempDir = m_Temp.path();
        // The trailing "/" is part of the install dir that the lists and the $INSTALL expectations
        // use.
        m_Configuration.m_InstallDir = m_Install.path() + "/";
    }

    void writeIni(int updateType, const QByteArray &ini)
    {
        // Type 0 reads the updater's ini; any other type reads the client's.
        const QString name = updateType == 0 ? "update_macosx.ini" : "vx3_client_macosx.ini";
        QFile f(m_Temp.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    QTemporaryDir m_Temp;
    QTemporaryDir m_Install;
    Configuration m_Configuration;
};

TEST_P(ProductIniTest, BuildsListsAgainstInstalledTree)
{
    const Case &c = GetParam();
    m_Configuration.m_UpdateType = c.updateType;
    // The ini is expanded before it is written, so it carries real digests that match the placed
    // files.
    writeIni(c.updateType, expand(c.ini).toUtf8());
    place(m_Install.path(), c.installed);
    place(m_Temp.path(), c.temp);

    UpdateLists lists;
    MakeDownloadReplaceListFunc func(&m_Configuration, &lists);
    QStringList messages;
    // Every message is collected; on a wrong result they are shown joined by "|".
    QObject::connect(&func, &ASyncFunc::message, [&](const QString &m) { messages << m; });
    EXPECT_EQ(func.run(), c.result) << qPrintable(messages.join('|'));

    const QString installDir = m_Configuration.m_InstallDir;
    EXPECT_EQ(rows(lists, 0), expandAll(c.downloads, installDir));
    EXPECT_EQ(rows(lists, 1), expandAll(c.replacements, installDir));
    EXPECT_EQ(rows(lists, 2), expandAll(c.deletions, installDir));
    EXPECT_EQ(rows(lists, 3), expandAll(c.preInstall, installDir));
    EXPECT_EQ(rows(lists, 4), expandAll(c.postInstall, installDir));
    // The first message only names the step. The rest must match exactly, so an extra or missing
    // warning fails the case.
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first(), c.updateType == 0
                                    ? "Compiling download and replace list for updater"
                                    : "Compiling download and replace list for client");
    EXPECT_EQ(messages.mid(1), c.messages);
    // Only the listed temp files are checked; any others may exist.
    for (auto it = c.tempAfter.begin(); it != c.tempAfter.end(); ++it) {
        QFile f(m_Temp.path() + "/" + it.key());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(it.key());
        EXPECT_EQ(f.readAll(), content(it.value()));
    }
}

// Printing only the name keeps failure output short instead of dumping every list of the Case.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Five fields: packed digest, packed size 10, unpacked digest, unpacked size 20, and the target
// path. The expected rows show the download using the first pair and the replacement using the
// second.
const char kPackedApp[] = "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n";

// Together the cases set these rules. An installed file that already matches needs nothing; in the
// updater step it is also copied to temp. A patch is used only when its base digest matches the
// installed file and it sits in the same section. Keys come out sorted, so among matching patches
// b_patch_ beats a_patch_. A complete whole file already in temp beats a patch, and a partial one
// is fetched again.
const Case kCases[] = {
    {"current_file_client_step", 1, kPackedApp, {{"MacOS/app", "NEW"}}, {}, true,
     {}, {}, {}, {}, {}, {}, {}},
    {"current_file_updater_step_copied_to_temp", 0, kPackedApp, {{"MacOS/app", "NEW"}}, {}, true,
     {}, {}, {}, {}, {}, {}, {{"MacOS/app", "NEW"}}},
    {"missing_file_queued", 1, kPackedApp, {}, {}, true,
     {"client|app._lzma2_|{PACKED}|10"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"outdated_file_without_patch", 1, kPackedApp, {{"MacOS/app", "OLD"}}, {}, true,
     {"client|app._lzma2_|{PACKED}|10"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"patch_chosen_by_base_digest", 1,
     "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n"
     "app_v1_patch_={P1}::5::{OLDER}::20::MacOS/app\n"
     "app_v2_patch_={P2}::6::{OLD}::20::MacOS/app\n",
     {{"MacOS/app", "OLD"}}, {}, true,
     {"client|app_v2_patch_|{P2}|6"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|app_v2_patch_"}, {}, {}, {}, {}, {}},
    {"later_patch_line_wins", 1,
     "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n"
     "b_patch_={P2}::6::{OLD}::20::MacOS/app\n"
     "a_patch_={P1}::5::{OLD}::20::MacOS/app\n",
     {{"MacOS/app", "OLD"}}, {}, true,
     {"client|b_patch_|{P2}|6"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|b_patch_"}, {}, {}, {}, {}, {}},
    {"patch_of_other_section_unused", 1,
     "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n"
     "[other]\napp_patch_={P1}::5::{OLD}::20::MacOS/app\n",
     {{"MacOS/app", "OLD"}}, {}, true,
     {"client|app._lzma2_|{PACKED}|10"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"patch_already_in_temp_not_fetched", 1,
     "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n"
     "app_patch_={P1}::5::{OLD}::20::MacOS/app\n",
     {{"MacOS/app", "OLD"}}, {{"app_patch_", "P1"}}, true,
     {}, {"client|app._lzma2_|{NEW}|20|MacOS/app|app_patch_"}, {}, {}, {}, {}, {}},
    // An earlier run of the session fell back from the patch and fetched the whole file.
    {"whole_file_in_temp_preferred_to_patch", 1,
     "[client]\napp._lzma2_={PACKED}::10::{NEW}::20::MacOS/app\n"
     "app_patch_={P1}::5::{OLD}::20::MacOS/app\n",
     {{"MacOS/app", "OLD"}}, {{"app._lzma2_", "PACKED"}}, true,
     {}, {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"delivered_file_complete_in_temp", 1, kPackedApp, {}, {{"app._lzma2_", "PACKED"}}, true,
     {}, {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"incomplete_file_in_temp_fetched_again", 1, kPackedApp, {}, {{"app._lzma2_", "HALF"}}, true,
     {"client|app._lzma2_|{PACKED}|10"},
     {"client|app._lzma2_|{NEW}|20|MacOS/app|"}, {}, {}, {}, {}, {}},
    {"two_field_lines", 1,
     "[client]\nResources/a.png={A}::4\nResources/b.png={B}::7\n",
     {{"Resources/a.png", "A"}, {"Resources/b.png", "OLD"}}, {}, true,
     {"client|Resources/b.png|{B}|7"}, {"client|Resources/b.png||0||"}, {}, {}, {}, {}, {}},
    {"common_client_installs_below_shared_support", 1,
     "[common_client]\ntool={T}::4\nhelper={H}::4\n",
     {{"SharedSupport/tool", "T"}, {"helper", "H"}}, {}, true,
     {"common_client|helper|{H}|4"}, {"common_client|helper||0||"}, {}, {}, {}, {}, {}},
    {"empty_digest_always_replaced", 1, "[client]\nf=::4\n", {{"f", "F"}}, {}, true,
     {"client|f||4"}, {"client|f||0||"}, {}, {}, {}, {}, {}},
    {"sections_and_keys_in_sorted_order", 1,
     "[zeta]\nb={B}::1\na={A}::1\n[alpha]\nc={C}::1\n", {}, {}, true,
     {"alpha|c|{C}|1", "zeta|a|{A}|1", "zeta|b|{B}|1"},
     {"alpha|c||0||", "zeta|a||0||", "zeta|b||0||"}, {}, {}, {}, {}, {}},
    {"delete_lines", 1,
     "[delete]\nd2=2\nd11=11\nd10=10\nd12=12\nd1=1\nnotthere=1\nword=abc\nneg=-3\n",
     {{"d2", "DIR"}, {"d11", "X"}, {"d10", "X"}, {"d12", "X"}, {"d1", "X"}, {"word", "X"},
      {"neg", "X"}},
     {}, true, {}, {},
     {"d1|single", "d11|single", "d2|recursive", "neg|single", "word|single"}, {}, {}, {}, {}},
    {"install_commands", 1,
     "[preinstall]\nbin/setup=mac::win64,--dir=__VX3_DIR__::-v,optional\n"
     "[postinstall]\na=win32::win64,x\nb=linux64::MAC,y\nc=mac,z,whatever\nd=mac::mac\n"
     "e=mac,__VX3_DIR__/x__VX3_DIR__\n",
     {}, {}, true, {}, {}, {},
     {"bin/setup|--dir=$INSTALL -v|optional"},
     {"b|y|required", "c|z|required", "d||required", "d||required",
      "e|$INSTALL/x$INSTALL|required"},
     {}, {}},
    // Installed and current (a run that installed it was cut short before its command ran):
    // the command still finds its program in the temp dir. One not installed is fetched.
    {"command_program_already_installed", 1,
     "[client]\nbin/finish={F}::1\nbin/setup={S}::1\n[postinstall]\nbin/finish=mac\n"
     "[preinstall]\nbin/setup=mac\n",
     {{"bin/finish", "F"}}, {}, true, {"client|bin/setup|{S}|1"}, {"client|bin/setup||0||"}, {},
     {"bin/setup||required"}, {"bin/finish||required"}, {}, {{"bin/finish", "F"}}},
    {"invalid_file_line_skipped", 1, "[client]\nbad=one\nalso=1::2::3\ngood={G}::1\n", {}, {},
     true, {"client|good|{G}|1"}, {"client|good||0||"}, {}, {}, {},
     {"Warning: product ini contains invalid line in section client",
      "Warning: product ini contains invalid line in section client"},
     {}},
    {"invalid_patch_line_fails", 1, "[client]\ngood={G}::1\nx_patch_=a::b\n", {}, {}, false,
     {}, {}, {}, {}, {}, {"Warning: product ini contains invalid line in section client"}, {}},
    {"paths_leaving_the_install_dir_rejected", 1,
     "[client]\n..%2Fevil={E}::1\nok._lzma2_={P}::1::{F}::1::../../bin/sh\n"
     "[delete]\n..%2Foutside=2\n",
     {{"../outside", "DIR"}}, {}, true, {}, {}, {}, {}, {},
     {"Warning: product ini contains invalid line in section client",
      "Warning: product ini contains invalid line in section client",
      "Warning: product ini contains invalid line in section delete"},
     {}},
    {"empty_ini_fails", 1, "", {}, {}, false, {}, {}, {}, {}, {}, {"No files in product ini"}, {}},
};

// Each Case name becomes the test name, so names must stay valid gtest identifiers; underscores
// only, no spaces.
INSTANTIATE_TEST_SUITE_P(Lines, ProductIniTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProductIniTest, MissingIniFails)
{
    // No ini is written at all, so run() must fail.
    m_Configuration.m_UpdateType = 1;
    UpdateLists lists;
    MakeDownloadReplaceListFunc func(&m_Configuration, &lists);
    QStringList messages;
    QObject::connect(&func, &ASyncFunc::message, [&](const QString &m) { messages << m; });
    EXPECT_FALSE(func.run());
    // Only the last message is checked here, not the whole list.
    EXPECT_EQ(messages.last(), "No files in product ini");
}

// Only file and delete lines count towards progress, against all keys of the ini.
TEST_F(ProductIniTest, ProgressCountsFileAndDeleteKeys)
{
    m_Configuration.m_UpdateType = 1;
    // Five keys in all: a valid file line, a patch line, an invalid line, a delete line and a
    // postinstall line. The expected steps of 1/5 come from counting against all five keys, and
    // the final report is 1.0.
    writeIni(1, expand("[client]\na={A}::1\nb_patch_=1::2::3::4::x\nc=bad\n"
                       "[delete]\nd=1\n[postinstall]\ne=mac,x\n")
                    .toUtf8());
    UpdateLists callerLists;
    // The task runs asynchronously; the test polls m_State until it leaves TASK_RUNNING.
    MakeDownloadReplaceListTaskSpecification task(&m_Configuration, &callerLists, nullptr, 1.0);
    QList<qreal> progress;
    QObject::connect(&task, &TaskSpecification::updateProgress, [&](qreal p) { progress << p; });
    task.execute();
    ASSERT_TRUE(vxtest::waitUntil([&] { return task.m_State != TASK_RUNNING; }));
    EXPECT_EQ(task.m_State, TASK_FINISHED);
    EXPECT_EQ(progress, QList<qreal>({0.2, 0.4, 0.6, 1.0}));
    // Only a becomes a download; the patch and the invalid line add none.
    EXPECT_EQ(callerLists.downloads.size(), 1);
    EXPECT_EQ(callerLists.postInstall.size(), 1);
}

// A failed parse leaves the caller's lists as they were; a successful one replaces them.
TEST_F(ProductIniTest, CallerListsChangeOnlyOnSuccess)
{
    m_Configuration.m_UpdateType = 1;
    UpdateLists callerLists;
    // A seeded deletion shows whether a run touched the caller's lists.
    callerLists.deletions << DeleteEntry{"kept", false};
    // A patch line with too few fields fails the whole parse, as in invalid_patch_line_fails.
    writeIni(1, "[client]\nx_patch_=broken\n");
    MakeDownloadReplaceListTaskSpecification task(&m_Configuration, &callerLists, nullptr, 1.0);
    task.execute();
    ASSERT_TRUE(vxtest::waitUntil([&] { return task.m_State != TASK_RUNNING; }));
    EXPECT_EQ(task.m_State, TASK_FAILED);
    ASSERT_EQ(callerLists.deletions.size(), 1);

    writeIni(1, expand("[client]\nf={F}::1\n").toUtf8());
    // The same task object is reset and then run again against the new ini.
    task.reset();
    task.execute();
    ASSERT_TRUE(vxtest::waitUntil([&] { return task.m_State != TASK_RUNNING; }));
    EXPECT_EQ(task.m_State, TASK_FINISHED);
    // Success replaces the lists outright, so the seeded deletion is gone instead of being merged.
    EXPECT_TRUE(callerLists.deletions.isEmpty());
    EXPECT_EQ(callerLists.downloads.size(), 1);
}

TEST(OsCodeTest, NamesMapToCodes)
{
    // Matching ignores case ("WIN64", "Linux64", "MAC"). Any other name, including "macos" and the
    // empty string, gives 0. That is why postinstall lines naming only win32 and win64 produce no
    // command on this platform.
    const QList<QPair<QString, int>> cases{{"win32", 1}, {"WIN64", 2}, {"linux32", 3},
                                           {"Linux64", 4}, {"mac", 5}, {"MAC", 5},
                                           {"macos", 0}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(MakeDownloadReplaceListFunc::osCode(c.first), c.second) << qPrintable(c.first);
}

} // namespace
