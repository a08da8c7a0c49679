#include <algorithm>

#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// Types whose size stands in their first sector: BMP, icon files and Minolta RAW.

namespace {
// Icon files hold a dozen or two elements: no walk runs long.
constexpr int kMostIcnsElements = 64;
} // namespace

bool SigValidator::checkBMPFileAtBlock(uint64_t block, Sig& sig) {
    const std::vector<uint8_t> s = readBlocks(block, 1);
    if (!fits(s, 2, 8) || loadLE32(s.data() + 6) != 0) {
        sig.setSkipFileSize(false);
        return false;
    }
    acceptClaim(sig, loadLE32(s.data() + 2), 0);
    return true;
}

// The elements, each a four-character type and a length that counts its own header, begin
// where the one before ends; when they end exactly at the stated length, that is the end. No
// checksum vouches for an element's image: a file at a sector start there (the element's PNG,
// or a newer file written over it) is listed beside the icon file.
bool SigValidator::checkICNS_FileAtBlock(uint64_t block, Sig& sig) {
    const std::vector<uint8_t> s = readBlocks(block, 1);
    if (!fits(s, 4, 4))
        return false;
    const uint32_t length = loadBE32(s.data() + 4);
    if (length > 10000000)
        return false;
    // Elements of a few hundred bytes follow each other: a window of sectors serves many.
    BlockBytes bytes(*this, block);
    const uint64_t limit = volumeLimit(block);
    uint64_t p = 8;
    for (int n = 0; n < kMostIcnsElements && p < length && p + 8 <= limit && !stopRequested(); ++n) {
        const std::span<const uint8_t> type = bytes.span(p, 4);
        if (!std::all_of(type.begin(), type.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; }) ||
            bytes.equals(p, "icns"))
            break;
        const uint32_t size = bytes.be32(p + 4);
        if (size < 8 || size > length - p)
            break;
        unvouched(p + 8, p + size);
        p += size;
    }
    if (p == length && length > 8 && !stopRequested()) {
        acceptWithSkip(sig, length, block);
        return true;
    }
    acceptClaim(sig, length, 0);
    return true;
}

bool SigValidator::checkMRWFileAtBlock(uint64_t block, Sig& sig) {
    const std::vector<uint8_t> s = readBlocks(block, 1);
    if (!fits(s, 0, 33))
        return false;
    // In 64 bits: sensor height x width x bits per sample overflows 32 bits for large values.
    const uint64_t bits = uint64_t{loadBE16(s.data() + 24)} * loadBE16(s.data() + 26) * s[32];
    acceptWithEstimate(sig, uint64_t{loadBE32(s.data() + 4)} + (bits + 7) / 8 + 8);
    return true;
}
