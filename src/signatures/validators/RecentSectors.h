#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The sectors the TIFF walks of a pass read last, by data block. Walks of files that start a
// sector apart read mostly the same directories and arrays; each is read from the disk once
// while it stays here. Each slot holds a sector's bytes as read, so dropping one loses only
// time; they take at most about kBytes.
class RecentSectors {
public:
    // The bytes of data block `block` (bytesPerSector of them), read through `read` when not held.
    std::span<const uint8_t> get(uint64_t block, uint32_t bytesPerSector,
                                 const std::function<std::vector<uint8_t>(uint64_t)>& read);

private:
    static constexpr size_t kBytes = size_t{1} << 20;
    static constexpr size_t kMostSlots = 512, kLeastSlots = 16;
    struct Slot {
        uint64_t block = UINT64_MAX;
        std::vector<uint8_t> bytes;
    };
    std::vector<Slot> slots_;
};
