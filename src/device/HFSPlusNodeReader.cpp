/*
 * Finds B-tree nodes on the device and serves them as views into one buffer. node turns a number
 * into a sector through the DMedia, and nodeAt reads only when the buffer does not hold the whole
 * node.
 */
#include "device/HFSPlusNodeReader.h"

#include <algorithm>

#include "device/DMedia.h"

// At least 1, because std::clamp in nodeAt needs an upper limit no lower than its lower one.
HFSPlusNodeReader::HFSPlusNodeReader(DMedia& media, File file, uint32_t runNodes)
    : media_(media), file_(file), runNodes_(std::max<uint32_t>(runNodes, 1)) {}

int32_t HFSPlusNodeReader::nodeSectors() const {
    return file_ == File::Catalog ? media_.catNodeSize : media_.extNodeSize;
}

HFSPlusBTreeNode HFSPlusNodeReader::node(uint32_t number, uint64_t* sector) {
    uint64_t left = 0;
    const uint64_t at = file_ == File::Catalog ? media_.catalogNodeToSector(number, &left)
                                               : media_.extentsNodeToSector(number, &left);
    if (sector)
        *sector = at;
    return nodeAt(at, left);
}

HFSPlusBTreeNode HFSPlusNodeReader::nodeAt(uint64_t sector, uint64_t sectorsLeft) {
    const int32_t ns = nodeSectors();
    const int32_t bps = media_.u32BytesInSector();
    if (sector == 0 || ns <= 0 || bps <= 0)
        return HFSPlusBTreeNode({});
    const uint64_t nodeSize = static_cast<uint64_t>(ns);
    const uint64_t b = static_cast<uint64_t>(bps);
    // The order keeps both subtractions from wrapping. With 8-sector nodes and 32 sectors held
    // from 1000, sectors 1000 to 1024 are served from the buffer and 1025 causes a read.
    if (count_ < nodeSize || sector < first_ || sector - first_ > count_ - nodeSize) {
        const uint64_t nodes = std::clamp<uint64_t>(sectorsLeft / nodeSize, 1, runNodes_);
        count_ = nodes * nodeSize;
        first_ = sector;
        buffer_.assign(count_ * b, 0);
        media_.readSector(sector, static_cast<int32_t>(count_), buffer_.data());
    }
    return HFSPlusBTreeNode(std::span<const uint8_t>(buffer_).subspan((sector - first_) * b, nodeSize * b));
}
