/*
 * Reads byte ranges of files through a small two-way cache of blocks: copy cuts a range at block
 * boundaries and takes each piece from get, which calls read on a miss. Slots are keyed by block
 * number alone, so one object serves one sector size and one numbering. A span from get holds only
 * until its slot is refilled.
 */
#include "signatures/RecentSectors.h"

#include <algorithm>

#include "common/SectorNumbering.h"

std::span<const uint8_t> RecentSectors::get(uint64_t block, uint32_t bytesPerSector,
                                            const std::function<std::vector<uint8_t>(uint64_t)>& read) {
    if (slots_.empty()) {
        // 512-byte sectors would give 2048 slots and are held to 512, in 256 places; 4096-byte
        // sectors give 256 slots.
        const size_t slots =
            std::clamp<size_t>(kBytes / std::max<uint32_t>(bytesPerSector, 1), kLeastSlots, kMostSlots);
        slots_.resize(slots / 2 * 2);
        older_.assign(slots_.size() / 2, 0);
    }
    const size_t place = static_cast<size_t>(block % older_.size());
    Slot* const pair = &slots_[2 * place];
    // A failed read leaves empty bytes, which never count as a hit, so the block is read again
    // next time.
    for (uint8_t way = 0; way < 2; ++way)
        if (pair[way].block == block && !pair[way].bytes.empty()) {
            older_[place] = static_cast<uint8_t>(1 - way);
            return pair[way].bytes;
        }
    const uint8_t way = older_[place];
    pair[way].bytes = read(block);
    pair[way].block = block;
    older_[place] = static_cast<uint8_t>(1 - way);
    return pair[way].bytes;
}

bool RecentSectors::copy(uint64_t first, uint64_t pos, std::span<uint8_t> out, uint32_t bytesPerSector,
                         const std::function<std::vector<uint8_t>(uint64_t)>& read) {
    if (bytesPerSector == 0)
        return false;
    for (size_t done = 0; done < out.size();) {
        const uint64_t at = SectorNumbering::add(pos, done);
        const std::span<const uint8_t> block =
            get(SectorNumbering::add(first, at / bytesPerSector), bytesPerSector, read);
        const size_t from = static_cast<size_t>(at % bytesPerSector);
        // This also catches a short block: once its bytes are copied, the next round finds nothing
        // at from. out may then be partly filled.
        if (block.size() <= from)
            return false;
        const size_t n = std::min(out.size() - done, block.size() - from);
        std::copy_n(block.begin() + static_cast<ptrdiff_t>(from), n,
                    out.begin() + static_cast<ptrdiff_t>(done));
        done += n;
    }
    return true;
}
