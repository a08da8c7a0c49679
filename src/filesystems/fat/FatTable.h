#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "filesystems/fat/FatGeometry.h"

// Reads sectors counted from the volume's first sector; false when the read fails.
using FatSectorReader = std::function<bool(uint64_t volumeSector, uint32_t count, uint8_t* buffer)>;

// The first copy of a volume's file allocation table, read through one 8 KiB window that is
// re-read only when the needed sector changes.
class FatTable {
public:
    FatTable(const FatGeometry& geometry, FatSectorReader reader);

    // The entry of a cluster as stored (FAT32: the low 28 bits). Nothing when the read fails
    // or the entry lies outside the table.
    std::optional<uint32_t> entry(uint32_t cluster);

    // The end value that closes a chain list of this FAT type.
    uint32_t endValue() const;
    // At or above 0xFF9 / 0xFFF9 / 0x0FFFFFF9.
    bool isEndOfChain(uint32_t value) const;

    // The clusters that follow `first` in the table, never `first` itself, closed by one end
    // value: the entry that ended the walk when it is an end-of-chain value, else endValue().
    // The walk ends at a free entry, at a cluster outside the volume, when it meets a cluster
    // a second time, and when `stop` is raised. Nothing when a read of the table fails.
    std::optional<std::vector<uint32_t>> storeClusterDetailsOfFolder(uint32_t first,
                                                                     const std::function<bool()>& stop = {});
    // The same into a list the caller keeps; false when a read of the table fails.
    bool storeClusterDetailsOfFolder(uint32_t first, std::vector<uint32_t>& chain,
                                     const std::function<bool()>& stop = {});

    uint64_t windowReads() const { return windowReads_; }

private:
    static constexpr uint32_t kWindowBytes = 8192;

    FatGeometry geometry_;
    FatSectorReader reader_;
    std::vector<uint8_t> window_;
    uint64_t windowSector_ = UINT64_MAX;
    uint64_t windowReads_ = 0;
};
