/*
 * Caches sectors with one possible slot per block, its number modulo the slot count, so a newcomer
 * simply overwrites what was there.
 */
#include "signatures/validators/RecentSectors.h"

#include <algorithm>

std::span<const uint8_t> RecentSectors::get(uint64_t block, uint32_t bytesPerSector,
                                            const std::function<std::vector<uint8_t>(uint64_t)>& read) {
    if (slots_.empty())
        slots_.resize(
            std::clamp<size_t>(kBytes / std::max<uint32_t>(bytesPerSector, 1), kLeastSlots, kMostSlots));
    Slot& slot = slots_[block % slots_.size()];
    if (slot.block != block || slot.bytes.empty()) {
        slot.bytes = read(block);
        slot.block = block;
    }
    // The span points into the slot: a later call that refills this slot invalidates it.
    return slot.bytes;
}
