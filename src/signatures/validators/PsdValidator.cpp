#include <algorithm>

#include "signatures/PsdSections.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// A document walked to the end its image data's length states is found there; the sections
// and data it stepped over are vouched for by nothing, so a file at a sector start inside them
// (its thumbnail, a newer file written over it) is listed beside it. A document whose data
// length is not stated keeps the header's acceptance alone.
bool SigValidator::checkPSDFileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    BlockBytes bytes(*this, block);
    const PsdSections::Bytes read = [&bytes](uint64_t pos, std::span<uint8_t> out) { return bytes.copy(pos, out); };
    const std::optional<PsdSections::Layout> layout =
        PsdSections::read(read, volumeLimit(block), SectorNumbering::mul(block, ss), ss, psdRows_,
                          [this] { return stopRequested(); });
    if (!layout || !layout->end)
        return true;
    for (const PsdSections::Span& s : layout->jumped)
        unvouched(s.from, s.to);
    acceptWithSkip(sig, *layout->end, block);
    return true;
}
