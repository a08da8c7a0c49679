#pragma once

#include <cstdint>

// One extent of a file: start block and block count. Starts are 64-bit so that files on
// disks beyond 2 TiB point at the right sectors.
struct Extent {
    uint64_t startBlock = 0;
    uint64_t blockCount = 0;
    bool operator==(const Extent&) const = default;
};
