#include "formats/image/GifBlocks.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// The end is found only at a trailer read where a block was expected, after a walk of valid
// blocks. Otherwise the file is a claim to where the walk stopped, confirmed to the end of the
// header of the last block: its sub-blocks may have run on into what follows the file.
bool SigValidator::checkGIFFileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block);
    const std::optional<GifBlockWalk> walk = walkGifBlocks(
        [&](uint64_t pos, uint8_t& out) {
            out = bytes.at(pos);
            return true;
        },
        walkLimit(block, sig), sectorSize(), [this] { return stopRequested(); });
    if (!walk)
        return false;
    if (walk->trailer)
        acceptWithSkip(sig, walk->end, block);
    else
        acceptClaim(sig, walk->end, walk->confirmed);
    return true;
}
