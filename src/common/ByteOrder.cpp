/*
 * Reads two-byte and four-byte integers in either byte order. The span overloads check the range
 * first, then use the loads and pointer overloads.
 */
#include "common/ByteOrder.h"

uint32_t fourByteRead(const uint8_t* b, int32_t p, int32_t k) {
    if (k == 0)
        return loadBE32(b + p);
    // Starts at the most significant byte and walks down: with k = 3, bytes 78 56 34 12 give
    // 0x12345678.
    const uint8_t* m = b + p + k;
    return static_cast<uint32_t>(m[0]) << 24 | static_cast<uint32_t>(m[-1]) << 16 |
           static_cast<uint32_t>(m[-2]) << 8 | m[-3];
}

uint16_t twoByteRead(const uint8_t* b, int32_t p, int32_t k) {
    if (k == 0)
        return loadBE16(b + p);
    const uint8_t* m = b + p + k;
    return static_cast<uint16_t>(m[0] << 8 | m[-1]);
}

namespace {
// The bytes read span [p + k - (width-1), p + k] when k != 0, [p, p + width) when k == 0.
bool readable(std::span<const uint8_t> b, size_t p, int32_t k, size_t width) {
    if (k == 0)
        return fits(b, p, width);
    if (k < 0)
        return false;
    size_t top = p + static_cast<size_t>(k);
    // The first test keeps the lowest byte from falling before index 0 (width 4, p 0, k 2 fails as
    // 2 < 3); the last catches a wrapped sum.
    return top >= width - 1 && top < b.size() && top >= p;
}
} // namespace

uint32_t fourByteRead(std::span<const uint8_t> b, size_t p, int32_t k) {
    if (!readable(b, p, k, 4))
        return 0;
    // Rebased to the lowest byte, so a large size_t position never has to fit the int32_t
    // parameter.
    return k == 0 ? loadBE32(b.data() + p) : fourByteRead(b.data() + p + static_cast<size_t>(k) - 3, 0, 3);
}

uint16_t twoByteRead(std::span<const uint8_t> b, size_t p, int32_t k) {
    if (!readable(b, p, k, 2))
        return 0;
    return k == 0 ? loadBE16(b.data() + p) : twoByteRead(b.data() + p + static_cast<size_t>(k) - 1, 0, 1);
}
