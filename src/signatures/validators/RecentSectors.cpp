#include "signatures/validators/RecentSectors.h"

std::span<const uint8_t> RecentSectors::get(uint64_t block,
                                            const std::function<std::vector<uint8_t>(uint64_t)>& read) {
    Slot& slot = slots_[block % kSlots];
    if (slot.block != block || slot.bytes.empty()) {
        slot.bytes = read(block);
        slot.block = block;
    }
    return slot.bytes;
}
