// What holds for whatever bytes an arm64 reader accepts: it reads nothing outside them, and
// its program, stored and loaded as patches carry it, assembles to exactly the image, also
// after the container writer has turned its rare references back into bytes. The readers
// check every reference they emit against the bytes it stands for, so any other result is a
// fault.
#pragma once

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/make/labelnumbering.h"
#include "vxpatch/program/make/rarereferences.h"
#include "vxpatch/program/storeencodedprogram.h"

#include <cstdlib>
#include <cstring>

namespace vxfuzz {

using namespace vxpatch;

inline void ExpectAssemblesTo(const ParsedProgram &program, const uint8_t *image, size_t length)
{
    EncodedProgram encoded, loaded;
    ByteSinkSet sinks;
    ByteSink stored, assembled;
    ByteSourceSet sources;
    if (EncodeProgram(program, &encoded) != StatusOk || StoreEncodedProgram(encoded, &sinks) != StatusOk
        || !sinks.Combine(&stored) || !sources.Parse(stored.Data(), stored.Size())
        || LoadEncodedProgram(&sources, &loaded) != StatusOk || AssembleProgram(loaded, PatchFormat::Two, &assembled) != StatusOk
        || assembled.Size() != length || (length != 0 && std::memcmp(assembled.Data(), image, length) != 0))
        std::abort();
}

template <typename Reader>
int FuzzA64Reader(const uint8_t *data, size_t size)
{
    Reader reader(data, size);
    if (!reader.CheckHeader())
        return 0;
    if (reader.Length() > size)
        std::abort();
    for (bool dropRare : {false, true}) {
        ParsedProgram program(reader.Type());
        if (!reader.Disassemble(&program))
            return 0;
        GrowableArray<uint8_t> standIns;
        if (dropRare
            && !(DropRareReferences(&program, kRareReferenceLimit, &standIns)
                 && NumberLabelsByUse(&program.Abs32Labels()) && NumberLabelsByUse(&program.Rel32Labels())))
            std::abort();
        ExpectAssemblesTo(program, data, reader.Length());
    }
    return 0;
}

} // namespace vxfuzz
