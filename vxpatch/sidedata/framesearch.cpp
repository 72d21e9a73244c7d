#include "vxpatch/sidedata/framesearch.h"

#include "vxpatch/disassemblers/imagebytes.h"

#include <algorithm>

namespace vxpatch {

namespace {

// Pointer encodings: the low four bits give the width and signedness, bits 4 to 6 what the
// value is relative to.
constexpr uint8_t kFormatMask = 0x0F;
constexpr uint8_t kAbsolutePointer = 0x00;
constexpr uint8_t kUnsigned2 = 0x02;
constexpr uint8_t kUnsigned4 = 0x03;
constexpr uint8_t kUnsigned8 = 0x04;
constexpr uint8_t kSigned2 = 0x0A;
constexpr uint8_t kSigned4 = 0x0B;
constexpr uint8_t kSigned8 = 0x0C;
constexpr uint8_t kApplicationMask = 0x70;
constexpr uint8_t kAbsolute = 0x00;
constexpr uint8_t kPcRelative = 0x10;
constexpr uint8_t kIndirect = 0x80;
// The encoding of a CIE that cannot be used: not one of the above.
constexpr uint8_t kUnusable = 0xFF;
constexpr uint32_t kLength64 = 0xFFFFFFFF;
constexpr size_t kMaxLeb = 10;

// The bytes [at, end) of the section, read forward with every read checked.
class Cursor {
public:
    Cursor(const uint8_t *data, size_t at, size_t end) : m_Data(data), m_At(at), m_End(end) {}
    size_t At() const { return m_At; }
    bool Byte(uint8_t *value)
    {
        if (m_At >= m_End)
            return false;
        *value = m_Data[m_At++];
        return true;
    }
    bool Skip(size_t count)
    {
        if (count > m_End - m_At)
            return false;
        m_At += count;
        return true;
    }
    bool Leb()
    {
        uint8_t byte = 0x80;
        for (size_t i = 0; i < kMaxLeb && (byte & 0x80); ++i) {
            if (!Byte(&byte))
                return false;
        }
        return !(byte & 0x80);
    }
    bool Uleb(uint64_t *value)
    {
        *value = 0;
        uint8_t byte = 0x80;
        for (size_t i = 0; i < kMaxLeb && (byte & 0x80); ++i) {
            if (!Byte(&byte))
                return false;
            if (i < 9)
                *value |= uint64_t(byte & 0x7F) << (7 * i);
        }
        return !(byte & 0x80);
    }
    bool String()
    {
        while (m_At < m_End) {
            if (m_Data[m_At++] == 0)
                return true;
        }
        return false;
    }

private:
    const uint8_t *m_Data;
    size_t m_At;
    size_t m_End;
};

// Bytes a value of the encoding takes, whatever it is relative to; 0 for a variable width.
size_t ValueSize(uint8_t encoding, uint8_t pointerSize)
{
    switch (encoding & kFormatMask) {
    case kAbsolutePointer:
        return pointerSize;
    case kUnsigned2:
    case kSigned2:
        return 2;
    case kUnsigned4:
    case kSigned4:
        return 4;
    case kUnsigned8:
    case kSigned8:
        return 8;
    default:
        return 0;
    }
}

// Bytes a start address of the encoding takes; 0 for an encoding the table cannot be derived
// from (relative to something outside the section, or read through memory).
size_t EncodedSize(uint8_t encoding, uint8_t pointerSize)
{
    const uint8_t application = encoding & kApplicationMask;
    if ((encoding & kIndirect) || (application != kAbsolute && application != kPcRelative))
        return 0;
    return ValueSize(encoding, pointerSize);
}

// The low 32 bits of the address a value of the encoding at `field` stands for.
uint32_t Decode(const FrameSection &section, size_t field, uint8_t encoding)
{
    const uint8_t *p = section.data + field;
    uint32_t value = 0;
    switch (EncodedSize(encoding, section.pointerSize)) {
    case 2:
        value = ReadLE16(p);
        if ((encoding & kFormatMask) == kSigned2)
            value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
        break;
    default: // 4 or 8 bytes: the low 32 bits are the first four
        value = ReadLE32(p);
        break;
    }
    if ((encoding & kApplicationMask) == kPcRelative)
        value += section.address + static_cast<uint32_t>(field);
    return value;
}

// The encoding of start addresses that the CIE at [at, end) gives its descriptions.
uint8_t CieEncoding(const FrameSection &section, size_t at, size_t end)
{
    Cursor cie(section.data, at, end);
    uint8_t version = 0;
    if (!cie.Byte(&version) || (version != 1 && version != 3 && version != 4))
        return kUnusable;
    const size_t augmentation = cie.At();
    if (!cie.String())
        return kUnusable;
    const size_t augmentationEnd = cie.At() - 1;
    if (version == 4 && !cie.Skip(2)) // address and segment sizes
        return kUnusable;
    // Code and data alignment, then the return address column: a byte in version 1.
    if (!cie.Leb() || !cie.Leb() || !(version == 1 ? cie.Skip(1) : cie.Leb()))
        return kUnusable;
    if (augmentation == augmentationEnd)
        return kAbsolutePointer;
    if (section.data[augmentation] != 'z')
        return kUnusable;
    uint64_t dataLength = 0;
    if (!cie.Uleb(&dataLength) || dataLength > end - cie.At())
        return kUnusable;
    uint8_t encoding = kAbsolutePointer;
    for (size_t i = augmentation + 1; i < augmentationEnd; ++i) {
        uint8_t value = 0;
        switch (section.data[i]) {
        case 'R':
            if (!cie.Byte(&encoding))
                return kUnusable;
            break;
        case 'L':
            if (!cie.Byte(&value))
                return kUnusable;
            break;
        case 'P': {
            // The personality routine's address, in whatever encoding: only its width matters.
            const size_t size = cie.Byte(&value) ? ValueSize(value, section.pointerSize) : 0;
            if (size == 0 || !cie.Skip(size))
                return kUnusable;
            break;
        }
        case 'S':
        case 'B':
        case 'G':
            break;
        default: // data of unknown size: what follows cannot be read
            return kUnusable;
        }
    }
    return EncodedSize(encoding, section.pointerSize) != 0 ? encoding : kUnusable;
}

struct Cie {
    size_t offset;
    uint8_t encoding;
};

} // namespace

bool FindFrameSearchEntries(const FrameSection &section, size_t limit,
                            GrowableArray<FrameSearchEntry> *entries)
{
    // Descriptions point back at their CIE; the CIEs come in file order, so the list stays
    // sorted by offset for the lookup.
    GrowableArray<Cie> cies;
    const size_t first = entries->Size();
    size_t at = 0;
    while (section.length - at >= 4) {
        uint64_t length = ReadLE32(section.data + at);
        size_t header = 4, idSize = 4;
        if (length == 0) // a terminator ends the section for the unwinder
            break;
        if (length == kLength64) {
            if (section.length - at < 12)
                return false;
            length = ReadLE64(section.data + at + 4);
            header = 12;
            idSize = 8;
        }
        const size_t body = at + header;
        if (length < idSize || length > section.length - body)
            return false;
        const size_t end = body + static_cast<size_t>(length);
        const uint64_t id = idSize == 8 ? ReadLE64(section.data + body) : ReadLE32(section.data + body);
        if (id == 0) {
            if (!cies.Push(Cie{at, CieEncoding(section, body + idSize, end)}))
                return false;
        } else {
            if (id > body)
                return false;
            const size_t cieOffset = body - static_cast<size_t>(id);
            const Cie *cie = std::lower_bound(cies.begin(), cies.end(), cieOffset,
                                              [](const Cie &c, size_t offset) { return c.offset < offset; });
            if (cie == cies.end() || cie->offset != cieOffset || cie->encoding == kUnusable
                || EncodedSize(cie->encoding, section.pointerSize) > end - body - idSize
                || entries->Size() - first >= limit)
                return false;
            const uint32_t start = Decode(section, body + idSize, cie->encoding);
            const uint32_t address = section.address + static_cast<uint32_t>(at);
            if (!entries->Push(FrameSearchEntry{start - section.tableBase, address - section.tableBase}))
                return false;
        }
        at = end;
    }
    // Two descriptions of one address make no valid table; ordering them by their own address
    // keeps the result independent of the sort.
    std::sort(entries->begin() + first, entries->end(),
              [](const FrameSearchEntry &a, const FrameSearchEntry &b) {
                  const auto x = static_cast<int32_t>(a.start), y = static_cast<int32_t>(b.start);
                  return x != y ? x < y : a.entry < b.entry;
              });
    return true;
}

} // namespace vxpatch
