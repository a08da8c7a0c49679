#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The sectors the TIFF walks of a pass read last, by data block. Walks of files that start a
// sector apart read mostly the same directories and arrays; each is read from the disk once
// while it stays here. Each slot holds a sector's bytes as read, so dropping one loses only
// time.
class RecentSectors {
public:
    // The bytes of data block `block` (bytesPerSector of them), read through `read` when not held.
    std::span<const uint8_t> get(uint64_t block, const std::function<std::vector<uint8_t>(uint64_t)>& read);

private:
    static constexpr size_t kSlots = 512;
    struct Slot {
        uint64_t block = UINT64_MAX;
        std::vector<uint8_t> bytes;
    };
    std::array<Slot, kSlots> slots_;
};
