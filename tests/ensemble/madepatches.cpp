/*
 * Makes ensemble patches and checks them: made with chosen options, applied in memory or through
 * files on disk, and read back through the applier's header reader. SplitAround walks the header's
 * form numbers, reading past the layouts of other side-data forms, until it reaches the requested
 * kind. It then cuts the patch into three byte ranges so that tests can splice in an altered
 * layout. ExpectRefusedOnDisk runs the on-disk applier in a temporary directory and checks both
 * its status and that no output file is left.
 */
#include "madepatches.h"

#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/sidedata/frametables.h"
#include "vxpatch/sidedata/pagehashes.h"
#include "vxpatch/sidedata/relativeaddends.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vxtest {

Made MakeWith(const Bytes &oldFile, const Bytes &newFile, vxpatch::PatchFormat format)
{
    Made made;
    vxpatch::MakeOptions options;
    options.format = format;
    vxpatch::ByteSink patch;
    // A failed make is only recorded as a test failure; the bytes of whatever the sink holds are
    // still returned.
    EXPECT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &patch, nullptr, &made.report, options));
    made.patch.assign(patch.Data(), patch.Data() + patch.Size());
    return made;
}

void ExpectAppliesTo(const Bytes &oldFile, const Bytes &patch, const Bytes &newFile,
                     vxpatch::PatchFormat newest)
{
    Bytes result;
    EXPECT_EQ(vxpatch::StatusOk, ApplyInMemory(oldFile, patch, &result, newest));
    EXPECT_TRUE(result == newFile);
}

size_t RecomputedTableCount(const Bytes &patch, vxpatch::PatchBodyForm kind)
{
    vxpatch::ByteSource source;
    source.Init(patch.data(), patch.size());
    vxpatch::EnsembleApplier fields;
    // Only the header is read; the table counts come from what it parsed, and no body is applied.
    EXPECT_EQ(vxpatch::StatusOk, fields.ReadHeader(&source));
    switch (kind) {
    case vxpatch::PatchBodyForm::RecomputedHashes:
        return fields.Hashes().Tables().Size();
    case vxpatch::PatchBodyForm::RecomputedFrameTables:
        return fields.FrameTables().Tables().Size();
    case vxpatch::PatchBodyForm::RecomputedAddends:
        return fields.Addends().Tables().Size();
    default:
        ADD_FAILURE() << "not a kind of side data";
        return 0;
    }
}

namespace {

vxpatch::Status ReadLayout(vxpatch::ByteSource *source, uint32_t form)
{
    switch (vxpatch::PatchBodyForm(form)) {
    case vxpatch::PatchBodyForm::RecomputedHashes:
        return vxpatch::RecomputedHashes().Read(source);
    case vxpatch::PatchBodyForm::RecomputedFrameTables:
        return vxpatch::RecomputedFrameTables().Read(source);
    case vxpatch::PatchBodyForm::RecomputedAddends:
        return vxpatch::RecomputedAddends().Read(source);
    default:
        return vxpatch::StatusBadHeader;
    }
}

} // namespace

SplitPatch SplitAround(const Bytes &patch, vxpatch::PatchBodyForm kind)
{
    vxpatch::ByteSource source;
    source.Init(patch.data(), patch.size());
    uint32_t field = 0;
    // The first five varints are fixed header fields and come before any side data.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(source.ReadVarint(&field));
    // Each form number is followed by its layout, so a layout of another kind must be read through
    // to reach the next number. An unknown form or a bad layout stops the walk, and the check
    // below then fails.
    while (source.ReadVarint(&field) && field != uint32_t(kind)) {
        if (ReadLayout(&source, field) != vxpatch::StatusOk)
            break;
    }
    EXPECT_EQ(uint32_t(kind), field);
    // The head ends just after the kind's own form number, so that number stays with the head.
    const size_t head = static_cast<size_t>(source.Position() - patch.data());
    EXPECT_EQ(vxpatch::StatusOk, ReadLayout(&source, field));
    const size_t layout = static_cast<size_t>(source.Position() - patch.data());
    return {Bytes(patch.begin(), patch.begin() + head),
            Bytes(patch.begin() + head, patch.begin() + layout),
            Bytes(patch.begin() + layout, patch.end())};
}

void ExpectRefusedOnDisk(const Bytes &oldFile, const Bytes &patch, vxpatch::PatchFormat newest,
                         uint32_t status)
{
    // The output path is never created here, so a file existing there afterwards can only have
    // come from the applier.
    QTemporaryDir dir;
    const std::string oldPath = dir.filePath("old").toStdString();
    const std::string patchPath = dir.filePath("patch").toStdString();
    const std::string newPath = dir.filePath("new").toStdString();
    WriteFile(oldPath, oldFile);
    WriteFile(patchPath, patch);
    EXPECT_EQ(status, vxpatch::ApplyEnsemblePatch(oldPath.c_str(), patchPath.c_str(),
                                                  newPath.c_str(), newest));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(newPath)));
}

Bytes FirstRelease(const std::string &name)
{
    return ReadFile(FixturePath("executables/" + name));
}

Bytes SecondRelease(const std::string &name)
{
    // The second release sits in the ensemble fixtures under the same name as its first release
    // among the executables.
    return ReadFile(FixturePath("../ensemble/fixtures/" + name));
}

} // namespace vxtest
