#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Integer readers for on-disk data. The position/offset readers take the index of the most
// significant byte relative to the position: offset 0 reads big-endian, width-1 little-endian.
uint32_t fourByteRead(const uint8_t* buffer, int32_t position, int32_t offset);
uint16_t twoByteRead(const uint8_t* buffer, int32_t position, int32_t offset);

// Checked forms: 0 when the bytes do not lie inside the span.
uint32_t fourByteRead(std::span<const uint8_t> buffer, size_t position, int32_t offset);
uint16_t twoByteRead(std::span<const uint8_t> buffer, size_t position, int32_t offset);

// Fixed-endian loads. The caller guarantees the bytes are there (check with fits()).
inline bool fits(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    return offset <= buffer.size() && length <= buffer.size() - offset;
}
inline uint16_t loadBE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t loadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t loadBE64(const uint8_t* p) {
    return static_cast<uint64_t>(loadBE32(p)) << 32 | loadBE32(p + 4);
}
inline uint16_t loadLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline uint32_t loadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}
inline uint64_t loadLE64(const uint8_t* p) {
    return static_cast<uint64_t>(loadLE32(p + 4)) << 32 | loadLE32(p);
}
inline void storeBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void storeBE32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
inline void storeBE64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
