// What holds for whatever bytes a reader of the second patch format accepts: it reads
// nothing outside them, and its program, stored and loaded as patches carry it, assembles to
// exactly the image, also after the container writer has turned its rare references back
// into bytes. The arm64 readers check every reference they emit against the bytes it stands
// for, and an x86-64 field comes back from any label, so any other result is a fault.
#pragma once

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/make/labelnumbering.h"
#include "vxpatch/program/make/rarereferences.h"
#include "vxpatch/program/storeencodedprogram.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vxfuzz {

using namespace vxpatch;

// Whether the program, stored and loaded, assembles to exactly the image.
inline bool AssemblesTo(const ParsedProgram &program, const uint8_t *image, size_t length)
{
    EncodedProgram encoded, loaded;
    ByteSinkSet sinks;
    ByteSink stored, assembled;
    ByteSourceSet sources;
    if (EncodeProgram(program, &encoded) != StatusOk || StoreEncodedProgram(encoded, &sinks) != StatusOk
        || !sinks.Combine(&stored) || !sources.Parse(stored.Data(), stored.Size())
        || LoadEncodedProgram(&sources, &loaded) != StatusOk)
        std::abort();
    return AssembleProgram(loaded, PatchFormat::Two, &assembled) == StatusOk && assembled.Size() == length
           && (length == 0 || std::memcmp(assembled.Data(), image, length) == 0);
}

inline void ExpectAssemblesTo(const ParsedProgram &program, const uint8_t *image, size_t length)
{
    if (!AssemblesTo(program, image, length))
        std::abort();
}

template <typename Reader>
int FuzzReader(const uint8_t *data, size_t size)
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

// The decoding x86-64 readers share the walk of the first format's readers of the same
// images, which does not give back every damaged image (a base relocation table that
// assembly regenerates in another order, sections walked twice). What the decoding adds must
// lose nothing: where the older reader's program gives back the image, so must the new one's.
template <typename Reader, typename Baseline>
int FuzzReaderBeside(const uint8_t *data, size_t size)
{
    Reader reader(data, size);
    if (!reader.CheckHeader())
        return 0;
    if (reader.Length() > size)
        std::abort();
    ParsedProgram program(reader.Type());
    if (!reader.Disassemble(&program))
        return 0;
    if (AssemblesTo(program, data, reader.Length()))
        return FuzzReader<Reader>(data, size);
    Baseline baseline(data, size);
    if (!baseline.CheckHeader())
        return 0;
    ParsedProgram older(baseline.Type());
    if (baseline.Disassemble(&older) && AssemblesTo(older, data, baseline.Length()))
        std::abort();
    return 0;
}

} // namespace vxfuzz
