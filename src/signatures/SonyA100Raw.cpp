/*
 * Computes where the raw data end by adding a length read through bytes, in the file's byte order,
 * to the SubIFDs value.
 */
#include "signatures/SonyA100Raw.h"

#include <array>

#include "common/ByteOrder.h"

uint64_t sonyA100RawEnd(const TiffWalk::Layout& layout, const TiffWalk::Bytes& bytes, uint64_t limit) {
    const TiffWalk::Directory& ifd0 = layout.ifd0();
    const TiffWalk::Entry* raw = layout.find(ifd0, TiffWalk::kTagSubIFDs);
    const TiffWalk::Entry* privateData = layout.find(ifd0, 0xC634);
    if (!raw || !privateData)
        return 0;
    const uint64_t at = uint64_t{privateData->value} + 0x94;
    std::array<uint8_t, 4> length{};
    // Testing at > limit first keeps the unsigned subtraction from wrapping.
    if (at > limit || limit - at < length.size() || !bytes(at, length))
        return 0;
    return uint64_t{raw->value} + (layout.bigEndian ? loadBE32(length.data()) : loadLE32(length.data()));
}
