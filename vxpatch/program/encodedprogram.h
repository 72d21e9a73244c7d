// A program as separate tables of addresses, label indexes, opcodes and literal bytes. Each
// table changes little between two versions of an executable, so the stream set they are
// stored in compresses and diffs well. Assembling the tables reproduces the image bytes
// exactly, relocation tables included, which is how the engine gets executables back.
//
// The tables, their order and their encodings are shared with the tool that makes patches
// and containers: both sides must produce exactly the same bytes.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

enum EncodedOp : uint32_t {
    OpOrigin = 0,       // next origin becomes the current RVA
    OpCopy = 1,         // next copy count, that many copy bytes
    OpCopy1 = 2,        // one copy byte
    OpRel32 = 3,        // next rel32 index: displacement to its address
    OpAbs32 = 4,        // next abs32 index: its address plus the image base
    OpPeRelocs = 5,     // the PE relocation table (32-bit entries) goes here
    OpElfRelocs = 6,    // the ELF relocation table (type 8) goes here
    OpElfArmRelocs = 7, // the ELF relocation table (type 23) goes here
    OpPe64Relocs = 8,   // the PE relocation table (64-bit entries) goes here
    // arm64 (a64instructions.h). Masked instructions and slot halves are copy bytes that
    // these opcodes consume themselves, in order with the copies.
    OpA64B = 9,          // next rel32 index: B to its address
    OpA64BL = 10,        // next rel32 index: BL to its address
    OpA64PcRelative = 11, // 4 copy bytes, a masked PC-relative instruction, and the next
                          // rel32 index it refers to; an ADRP sets its register's address
    OpA64Low12 = 12,     // 4 copy bytes, a masked low-12 user, completed from the address of
                         // the last ADRP into its base register since the last origin
    OpAbs64 = 13,        // next abs32 index for the low 4 bytes and 4 copy bytes for the high
                         // ones; one abs64 location
    OpElfA64Relocs = 14, // the ELF relocation table (R_AARCH64_RELATIVE) goes here
    // 0x1000 to 0x5FFF: ARM branches (armbranch.h), each taking the next rel32 index.
};

// Whether programs of `format` may use the opcode. Format 1 has exactly the opcodes above and
// the ARM branches; a later format allows every opcode the assembler knows, so an opcode added
// for a later format's reader needs no entry here.
bool FormatAllowsOp(PatchFormat format, uint32_t op);

struct EncodedProgram {
    uint64_t imageBase = 0;              // only its low 32 bits are stored and used
    GrowableArray<uint32_t> abs32Rvas;   // "abs32 rvas": address of each abs32 index
    GrowableArray<uint32_t> rel32Rvas;   // "rel32 rvas": address of each rel32 index
    GrowableArray<uint32_t> ops;         // "ops"
    GrowableArray<uint32_t> origins;     // "origins"
    GrowableArray<uint32_t> copyCounts;  // "copy_counts"
    GrowableArray<uint8_t> copyBytes;    // "copy_bytes"
    GrowableArray<uint32_t> abs32Ix;     // "abs32_ix"
    GrowableArray<uint32_t> rel32Ix;     // "rel32_ix"

    void Clear();
};

// Streams of the set an encoded program is stored in (ten streams; 8 and 9 stay empty).
enum EncodedStream : size_t {
    kStreamOrigins = 0,     // image base, then the origins
    kStreamOps = 1,
    kStreamCopyBytes = 2,
    kStreamAbs32Ix = 3,
    kStreamRel32Ix = 4,
    kStreamAbs32Rvas = 5,
    kStreamRel32Rvas = 6,
    kStreamCopyCounts = 7,
    kEncodedStreamsRead = 9, // streams a stored program must have and use up exactly
};

} // namespace vxpatch
