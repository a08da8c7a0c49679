/*
 * Forwards each carving step to the signature groups and turns their skip from sectors into units.
 */
#include "carving/PlainExaminer.h"

#include <algorithm>

#include "carving/SignatureGroupSearch.h"

PlainExaminer::PlainExaminer(SignatureGroupSearch& groups, uint32_t sectorsPerUnit)
    : groups_(groups), sectorsPerUnit_(std::max<uint32_t>(1, sectorsPerUnit)) {}

void PlainExaminer::resumeAt(uint64_t volumeSector) {
    groups_.resumeAt(volumeSector);
}

void PlainExaminer::unitReached() {
    groups_.unitReached();
}

// Rounds down, so a unit only partly filled is still examined: 20 sectors at 8 per unit skip 2,
// and 7 skip none.
uint64_t PlainExaminer::examine(std::span<const uint8_t> sector, const Position& at) {
    return groups_.search(sector, at.volumeSector).skipSectors / sectorsPerUnit_;
}
