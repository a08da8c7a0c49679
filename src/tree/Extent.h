#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

class KeyedArchiver;
class KeyedUnarchiver;

// One extent of a file: start block and block count. Starts are 64-bit so that files on
// disks beyond 2 TiB point at the right sectors.
struct Extent {
    uint64_t startBlock = 0;
    uint64_t blockCount = 0;
    bool operator==(const Extent&) const = default;

    // Archived as "startBlock" and "blockCount"; a copy is a plain copy.
    static constexpr std::string_view kArchiveClassName = "Extent";
    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<Extent> initWithCoder(KeyedUnarchiver& coder);
};

// The part of an extent that lies inside a volume of volumeBlocks blocks (blocks counted from
// the volume's block 0); `cut` tells that some of it lay outside. Every extent a pass hands to
// the tree is cut this way, so that no file reads past its volume into the next one.
struct ExtentInVolume {
    uint64_t startBlock = 0;
    uint64_t blockCount = 0;
    bool cut = false;
};
ExtentInVolume insideVolume(uint64_t startBlock, uint64_t blockCount, uint64_t volumeBlocks);
