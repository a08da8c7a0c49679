#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// Types whose size stands in their first sector: BMP, icon files and Minolta RAW.

bool SigValidator::checkBMPFileAtBlock(uint64_t block, Sig& sig) {
    const std::vector<uint8_t> s = readBlocks(block, 1);
    if (!fits(s, 2, 8) || loadLE32(s.data() + 6) != 0) {
        sig.setSkipFileSize(false);
        return false;
    }
    acceptClaim(sig, loadLE32(s.data() + 2), 0);
    return true;
}

bool SigValidator::checkICNS_FileAtBlock(uint64_t block, Sig& sig) {
    const std::vector<uint8_t> s = readBlocks(block, 1);
    if (!fits(s, 4, 4))
        return false;
    const uint32_t length = loadBE32(s.data() + 4);
    if (length > 10000000)
        return false;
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
