#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The sectors the TIFF walks of a pass read last, by block (a validator's data block, a
// checker's device sector). Walks of files that start a sector apart read mostly the same
// directories and arrays; each is read from the disk once while it stays here. Two slots
// share each place, the less recently used giving way, so a walk that goes back and forth
// between its directories and a far array keeps both whatever their distance. Each slot holds
// a sector's bytes as read, so dropping one loses only time; they take at most about kBytes.
class RecentSectors {
public:
    // The bytes of data block `block` (bytesPerSector of them), read through `read` when not held.
    std::span<const uint8_t> get(uint64_t block, uint32_t bytesPerSector,
                                 const std::function<std::vector<uint8_t>(uint64_t)>& read);
    // Fills out with the bytes from byte pos of a file whose first byte opens block `first`,
    // a block at a time through get; false when a block could not be read.
    bool copy(uint64_t first, uint64_t pos, std::span<uint8_t> out, uint32_t bytesPerSector,
              const std::function<std::vector<uint8_t>(uint64_t)>& read);

private:
    static constexpr size_t kBytes = size_t{1} << 20;
    static constexpr size_t kMostSlots = 512, kLeastSlots = 16;
    struct Slot {
        uint64_t block = UINT64_MAX;
        std::vector<uint8_t> bytes;
    };
    std::vector<Slot> slots_;    // places of two slots each
    std::vector<uint8_t> older_; // per place: which of its slots gives way next
};
