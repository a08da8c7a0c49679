#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// Walks the blocks after the header and colour table to the trailer. Zeroed space lets the
// walk creep a byte at a time, so it also ends at the volume's or device's end and at the
// signature's size budget.
bool SigValidator::checkGIFFileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block);
    const uint64_t limit = walkLimit(block, sig);
    const uint8_t flags = bytes.at(10);
    uint64_t pos = 13;
    if (flags & 0x80)
        pos += 3ull << ((flags & 7) + 1);

    // Passes data sub-blocks up to and including the zero-size terminator; false when the
    // walk has to end inside them.
    auto passSubBlocks = [&]() {
        for (;;) {
            if (stopRequested() || pos >= limit)
                return false;
            const uint8_t n = bytes.at(pos);
            pos += 1 + uint64_t{n};
            if (n == 0)
                return true;
        }
    };

    for (;;) {
        if (stopRequested() || pos >= limit)
            break;
        const uint8_t b = bytes.at(pos);
        if (b == 0x3B) {
            pos += 1;
            break;
        }
        if (b == 0x2C) {
            pos += 10;
            const uint8_t packed = bytes.at(pos - 1);
            if (packed & 0x80)
                pos += 3ull << ((packed & 7) + 1);
            pos += 1; // LZW minimum code size
            if (!passSubBlocks())
                break;
        } else if (b == 0x21) {
            pos += 2;
            if (!passSubBlocks())
                break;
        } else if (b == 0x00) {
            pos += 1;
        } else {
            break;
        }
    }
    acceptWithSkip(sig, pos, block);
    return true;
}
