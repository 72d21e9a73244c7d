#include "patchbuilder.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/ensemble/make/ensemblefinaldiff.h"
#include "vxpatch/streams/lzma2block.h"

#include <gtest/gtest.h>

using namespace vxtest;

namespace {

struct Range {
    size_t newOffset, basicOffset, length;
    size_t inexactBasicLength = 0; // the re-assembled bytes to match against, when not exact
};

// Text long enough for the matcher to find copies in, with every line different.
Bytes Lines(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the file\n";
    return ToBytes(text);
}

// Triples that only move the old position, read from a diff without header whose body is
// stored or one compressed block.
size_t SeekOnlyTriples(const vxpatch::ByteSink &diff)
{
    vxpatch::ByteSource source, control;
    source.Init(diff);
    uint8_t method = 0;
    uint32_t newSize = 0, controlLength = 0, diffLength = 0, extraLength = 0;
    vxpatch::ByteSink body;
    EXPECT_TRUE(source.ReadBytes(&method, 1) && source.ReadVarint(&newSize));
    if (method == vxpatch::BinaryDiffBodyCompressed) {
        EXPECT_TRUE(vxpatch::ReadLzma2Block(&source, &body));
        source.Init(body);
    } else {
        EXPECT_EQ(vxpatch::BinaryDiffStored, method);
    }
    EXPECT_TRUE(source.ReadVarint(&controlLength) && source.ReadVarint(&diffLength)
                && source.ReadVarint(&extraLength) && source.TakeSubstream(controlLength, &control));
    size_t count = 0;
    int32_t copied, added, seek;
    while (control.ReadSignedVarint(&copied) && control.ReadSignedVarint(&added)
           && control.ReadSignedVarint(&seek))
        count += copied == 0 && added == 0;
    return count;
}

TEST(FinalDiffTest, RebuildsTheNewFileFromBasicElements)
{
    const Bytes oldFile = Lines(0, 40);
    const Bytes element = Lines(100, 20);
    Bytes damaged = element; // re-assembled bytes that differ from the new element
    damaged[5] ^= 0xFF;
    // Re-assembled with a stretch missing, as a reader that drops bytes leaves it.
    Bytes shortened = element;
    shortened.erase(shortened.begin() + 100, shortened.begin() + 116);
    const Bytes basic = Concat(oldFile, element);
    const Bytes basicDamaged = Concat(oldFile, damaged);
    const Bytes basicShortened = Concat(oldFile, shortened);
    const size_t at = oldFile.size(), n = element.size();
    const Bytes head = Lines(3, 10), tail = Lines(30, 5);

    const struct {
        const char *name;
        Bytes basic, newFile;
        std::vector<Range> ranges;
    } cases[] = {
        {"no elements", oldFile, Concat(head, tail), {}},
        {"empty new file", oldFile, {}, {}},
        {"element is the whole file", basic, element, {{0, at, n}}},
        {"element between old bytes", basic, Concat(Concat(head, element), tail),
         {{head.size(), at, n}}},
        {"element used twice", basic, Concat(element, Concat(tail, element)),
         {{0, at, n}, {n + tail.size(), at, n}}},
        {"element shorter than its range", basic, Concat(element, tail),
         {{0, at, n - 4}}},
        {"re-assembled bytes differ", basicDamaged, Concat(head, element),
         {{head.size(), at, n}}},
        {"re-assembled bytes missing, matched", basicShortened, Concat(Concat(head, element), tail),
         {{head.size(), at, n, shortened.size()}}},
        {"re-assembled element matched, then copied", Concat(basicShortened, element),
         Concat(Concat(element, tail), element),
         {{0, at, n, shortened.size()}, {n + tail.size(), at + shortened.size(), n}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vxpatch::GrowableArray<vxpatch::ReformedRange> ranges;
        for (const Range &r : c.ranges) {
            vxpatch::ReformedRange range{r.newOffset, r.basicOffset, r.length};
            range.exact = r.inexactBasicLength == 0;
            range.basicLength = r.inexactBasicLength;
            ranges.Push(range);
        }
        vxpatch::ByteSink diff;
        ASSERT_TRUE(vxpatch::MakeFinalDiff(c.basic.data(), c.basic.size(), oldFile.size(),
                                           c.newFile.data(), c.newFile.size(), ranges, &diff));
        vxpatch::ByteSource from, patch;
        from.Init(c.basic.data(), c.basic.size());
        patch.Init(diff);
        vxpatch::ByteSink result;
        ASSERT_TRUE(vxpatch::ApplyBinaryDiff(&from, &patch, &result, false));
        EXPECT_EQ(c.newFile, Bytes(result.Data(), result.Data() + result.Size()));
        // Moves between ranges ride on the seek of the triple before; only a move ahead of
        // the first triple needs one of its own.
        EXPECT_LE(SeekOnlyTriples(diff), 1u);
    }
}

} // namespace
