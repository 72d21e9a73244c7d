#include "vxpatch/container/convertedfile.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/streams/bytesource.h"

namespace vxpatch {

namespace {

// Each stretch is written as its code, window, gap after the previous stretch and length.
// `limit` bounds where a stretch may end: no file is longer than the content holding it.
bool readStretch(ByteSource *table, size_t limit, size_t *end, CodeStretch *stretch)
{
    uint32_t code, window, gap, length;
    if (!table->ReadVarint(&code) || !table->ReadVarint(&window) || !table->ReadVarint(&gap) ||
        !table->ReadVarint(&length))
        return false;
    if (code == 0 || code > kLastBranchCode || window < kMinWindowBits || window > kMaxWindowBits)
        return false;
    stretch->code = static_cast<BranchCode>(code);
    stretch->windowBits = static_cast<uint8_t>(window);
    stretch->position = *end + gap;
    stretch->length = length;
    *end = stretch->position + stretch->length;
    return *end <= limit;
}

bool readTable(ByteSource *table, size_t limit, GrowableArray<CodeStretch> *stretches)
{
    uint32_t count;
    if (!table->ReadVarint(&count))
        return false;
    size_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        CodeStretch stretch;
        // Every stretch takes at least four bytes of table, so a huge count runs out of
        // table long before it could run out of memory.
        if (!readStretch(table, limit, &end, &stretch) || !stretches->Push(stretch))
            return false;
    }
    return true;
}

} // namespace

bool WriteStretchTable(const GrowableArray<CodeStretch> &stretches, ByteSink *out)
{
    if (!out->WriteVarint(static_cast<uint32_t>(stretches.Size())))
        return false;
    size_t end = 0;
    for (const CodeStretch &stretch : stretches) {
        if (!out->WriteVarint(static_cast<uint32_t>(stretch.code)) ||
            !out->WriteVarint(stretch.windowBits) ||
            !out->WriteVarint(static_cast<uint32_t>(stretch.position - end)) ||
            !out->WriteVarint(static_cast<uint32_t>(stretch.length)))
            return false;
        end = stretch.position + stretch.length;
    }
    return true;
}

bool RestoreConvertedFile(ByteSink *content)
{
    ByteSource table;
    table.Init(*content);
    GrowableArray<CodeStretch> stretches;
    if (!readTable(&table, content->Size(), &stretches)) {
        LogError("could not read code stretches");
        return false;
    }
    const size_t tableSize = content->Size() - table.Remaining();
    const size_t fileSize = table.Remaining();
    if (!stretches.Empty()) {
        const CodeStretch &last = stretches[stretches.Size() - 1];
        if (last.position + last.length > fileSize) {
            LogError("code stretch beyond the file");
            return false;
        }
    }
    if (!content->KeepOnly(tableSize, fileSize)) {
        LogError("could not read code stretches");
        return false;
    }
    for (const CodeStretch &stretch : stretches)
        ConvertBranches(content->MutableData(), stretch, false);
    return true;
}

} // namespace vxpatch
