/*
 * Grows an owned byte buffer through ResizeBlock and encodes varints into it. A failed growth
 * frees the buffer and marks the sink failed. From then on every write, Reserve and Commit returns
 * false, and only moving another sink into it clears the mark.
 */
#include "vxpatch/streams/bytesink.h"

#include "vxpatch/streams/blockmemory.h"

#include "vxlog/log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vxpatch {

namespace {

constexpr size_t kMinimumCapacity = 256;

} // namespace

ByteSink::~ByteSink()
{
    FreeBlock(m_Buffer, m_Capacity);
}

ByteSink::ByteSink(ByteSink &&other) noexcept
    : m_Buffer(std::exchange(other.m_Buffer, nullptr)),
      m_Length(std::exchange(other.m_Length, 0)),
      m_Capacity(std::exchange(other.m_Capacity, 0)),
      m_Failed(std::exchange(other.m_Failed, false))
{
}

ByteSink &ByteSink::operator=(ByteSink &&other) noexcept
{
    if (this != &other) {
        // The sink's own buffer is freed before it takes the other's; `other` is left empty and
        // not failed.
        FreeBlock(m_Buffer, m_Capacity);
        m_Buffer = std::exchange(other.m_Buffer, nullptr);
        m_Length = std::exchange(other.m_Length, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
        m_Failed = std::exchange(other.m_Failed, false);
    }
    return *this;
}

void ByteSink::Fail()
{
    FreeBlock(m_Buffer, m_Capacity);
    m_Buffer = nullptr;
    m_Length = 0;
    m_Capacity = 0;
    m_Failed = true;
}

bool ByteSink::Reserve(size_t capacity)
{
    if (m_Failed)
        return false;
    if (m_Capacity >= capacity)
        return true;
    // Any buffer holds at least 256 bytes, so small writes do not resize it one by one.
    if (capacity < kMinimumCapacity)
        capacity = kMinimumCapacity;
    void *grown = ResizeBlock(m_Buffer, m_Capacity, m_Length, capacity);
    if (grown == nullptr) {
        Fail();
        return false;
    }
    m_Buffer = static_cast<uint8_t *>(grown);
    m_Capacity = capacity;
    return true;
}

bool ByteSink::Grow(size_t count)
{
    if (m_Failed || count > SIZE_MAX - m_Length)
        return false;
    const size_t needed = m_Length + count;
    if (needed <= m_Capacity)
        return true;
    size_t capacity = m_Capacity != 0 ? m_Capacity : kMinimumCapacity;
    // Capacity doubles from its current value: at 256 with 1000 bytes needed it becomes 512, then
    // 1024; near the top it saturates at SIZE_MAX instead of wrapping.
    while (capacity < needed)
        capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
    return Reserve(capacity);
}

uint8_t *ByteSink::Extend(size_t count)
{
    // Reserves room and returns where it starts; the bytes count only after Commit.
    return Grow(count) ? SpareSpace() : nullptr;
}

bool ByteSink::Commit(size_t count)
{
    if (m_Failed || count > SpareCapacity())
        return false;
    m_Length += count;
    return true;
}

bool ByteSink::WriteBytes(const void *data, size_t count)
{
    if (m_Failed)
        return false;
    if (count == 0)
        return true;
    if (!Grow(count))
        return false;
    std::memcpy(m_Buffer + m_Length, data, count);
    m_Length += count;
    return true;
}

bool ByteSink::WriteVarint(uint32_t value)
{
    uint8_t bytes[5];
    size_t n = 0;
    // Seven bits go in each byte, lowest first, with the top bit set on every byte but the last:
    // 300 becomes 0xAC 0x02, and no 32-bit value needs more than five bytes.
    while (value >= 0x80) {
        bytes[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    bytes[n++] = static_cast<uint8_t>(value);
    return WriteBytes(bytes, n);
}

bool ByteSink::WriteSignedVarint(int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint32_t sign = value < 0 ? 0xFFFFFFFFu : 0u;
    // The zigzag mapping puts small magnitudes in few bytes: 0, -1, 1, -2 become 0, 1, 2, 3.
    return WriteVarint((bits << 1) ^ sign);
}

bool ByteSink::WriteSizeVarint(size_t value)
{
    const uint32_t narrowed_value = static_cast<uint32_t>(value);
    if (value != narrowed_value)
        vxlog::LogAssertion("value == narrowed_value", __FILE__, __LINE__);
    return WriteVarint(narrowed_value);
}

bool ByteSink::AppendAndRelease(ByteSink *other)
{
    // Growing would free the very bytes being copied.
    if (other == this)
        return false;
    if (!WriteBytes(other->Data(), other->Size()))
        return false;
    // `other` stays usable, empty, after its bytes are copied.
    other->Release();
    return true;
}

void ByteSink::Truncate(size_t length)
{
    // Only shortens; the capacity stays.
    if (length < m_Length)
        m_Length = length;
}

bool ByteSink::KeepOnly(size_t offset, size_t length)
{
    if (m_Failed || offset > m_Length || length > m_Length - offset)
        return false;
    // The kept bytes may overlap the place they are moved to, hence memmove.
    if (length != 0)
        std::memmove(m_Buffer, m_Buffer + offset, length);
    m_Length = length;
    // A smaller block that cannot be had only means the capacity stays.
    if (void *shrunk = ResizeBlock(m_Buffer, m_Capacity, m_Length, m_Length)) {
        m_Buffer = static_cast<uint8_t *>(shrunk);
        m_Capacity = m_Length;
    }
    return true;
}

void ByteSink::Release()
{
    FreeBlock(m_Buffer, m_Capacity);
    m_Buffer = nullptr;
    m_Length = 0;
    m_Capacity = 0;
}

} // namespace vxpatch
