/*
 * Fills a buffer with one B-tree node, refusing sector 0 because the node lookups return it for
 * unmapped nodes.
 */
#include "device/DMedia.h"

bool DMedia::readHFSPlusNode(uint64_t sector, int32_t nodeSize, std::vector<uint8_t>& buffer) {
    const int32_t bps = u32BytesInSector();
    if (sector == 0 || nodeSize <= 0 || bps <= 0)
        return false;
    buffer.assign(static_cast<size_t>(nodeSize) * static_cast<size_t>(bps), 0);
    readSector(sector, nodeSize, buffer.data());
    return true;
}
