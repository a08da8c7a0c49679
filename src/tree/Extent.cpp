/*
 * Stores an extent under two archive keys, reads it back, and clips block ranges to the end of a
 * volume.
 */
#include "tree/Extent.h"

#include "platform/KeyedUnarchiver.h"

void Extent::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt64("startBlock", static_cast<int64_t>(startBlock));
    coder.encodeInt64("blockCount", static_cast<int64_t>(blockCount));
}

std::optional<Extent> Extent::initWithCoder(KeyedUnarchiver& coder) {
    Extent e;
    e.startBlock = static_cast<uint64_t>(coder.decodeInt64("startBlock"));
    e.blockCount = static_cast<uint64_t>(coder.decodeInt64("blockCount"));
    return e;
}

ExtentInVolume insideVolume(uint64_t startBlock, uint64_t blockCount, uint64_t volumeBlocks) {
    if (startBlock >= volumeBlocks)
        return {startBlock, 0, blockCount != 0};
    // Comparing with the room left avoids startBlock + blockCount, which could wrap. In 100
    // blocks, start 90 and count 20 give {90, 10, true}.
    const uint64_t room = volumeBlocks - startBlock;
    return blockCount <= room ? ExtentInVolume{startBlock, blockCount, false}
                              : ExtentInVolume{startBlock, room, true};
}
