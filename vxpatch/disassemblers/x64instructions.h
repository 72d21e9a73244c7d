// Length decoding of x86-64 instructions, as far as it takes to find every 32-bit field that
// holds an address relative to the instruction: the rel32 of calls and jumps, and the
// displacement of a RIP-relative memory operand, which an immediate may follow. A byte-wise
// guess finds only the few forms whose field sits at a fixed place; most data references
// (loads, stores, compares, SSE and AVX operands) are found only by decoding the prefixes,
// the opcode map and the ModRM byte, and the immediate's size says where the instruction
// ends, which is what the displacement counts from.
//
// The decoder claims what it knows exactly and refuses the rest (unknown opcodes, operand-size
// prefixed branches, opcode maps it does not know), so a refused instruction is left as bytes
// rather than given a wrong field; a RIP-relative operand under the address-size prefix,
// whose address is cut to 32 bits, has its length but no field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct X64Instruction {
    uint8_t length;      // bytes, prefixes and immediate included
    uint8_t fieldOffset; // from the first byte to the 32-bit field; 0 when it has none
    bool ripRelative;    // the field is a data displacement, not a branch's
};

// Decodes the instruction at `p`, of which `available` bytes may be read. False when the
// bytes are no instruction the decoder knows or run past `available`.
bool DecodeX64(const uint8_t *p, size_t available, X64Instruction *out);

// A 32-bit field found in code, at `field` bytes from the start of the code. The address it
// stands for is the field's address + 4 + `tail` + the field's value: `tail` is the size of
// the immediate between the field and the end of its instruction.
struct X64Reference {
    size_t field;
    uint8_t tail;
    bool ripRelative;
};

// Walks code from its first byte one instruction after the other and stops at each one with
// a field; a byte that starts no known instruction is stepped over alone, which is how the
// walk finds its way back into the instructions after data or padding.
class X64CodeWalk {
public:
    X64CodeWalk(const uint8_t *code, size_t size) : m_Code(code), m_Size(size) {}

    // The next field; false once the walk has reached the end.
    bool Next(X64Reference *found);
    // Goes on at `offset` (used to step over bytes known to be data); never moves back.
    void ResumeAt(size_t offset);

private:
    const uint8_t *m_Code;
    size_t m_Size;
    size_t m_Position = 0;
};

} // namespace vxpatch
