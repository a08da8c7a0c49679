#include <unordered_set>

#include "device/DMedia.h"
#include "device/HFSPlusBTreeNode.h"

namespace {

// Node size nodeSize (sectors) over extents of blockSize sectors per block.
uint64_t nodeToSector(const std::vector<Extent>& extents, uint64_t volStart, int32_t blockSize,
                      int32_t nodeSize, uint32_t node, uint64_t* sectorsLeft = nullptr) {
    if (nodeSize <= 0 || blockSize <= 0)
        return 0;
    const uint64_t ns = static_cast<uint64_t>(nodeSize);
    const uint64_t bs = static_cast<uint64_t>(blockSize);
    uint64_t rem = node;
    for (const Extent& e : extents) {
        // Block counts are 32-bit on disk, so these products fit in 64 bits.
        const uint64_t sectors = e.blockCount * bs;
        if (rem * ns < sectors) {
            if (sectorsLeft)
                *sectorsLeft = sectors - rem * ns;
            return volStart + e.startBlock * bs + rem * ns;
        }
        rem -= sectors / ns;
    }
    return 0;
}

// HFS Plus extent-key order: file ID, then fork type, then start block.
struct ExtentKey {
    uint32_t fileID;
    uint8_t forkType;
    uint32_t startBlock;
    auto operator<=>(const ExtentKey&) const = default;
};

constexpr size_t kExtentKeySize = 12;
constexpr size_t kExtentRecordSize = 64;

bool readExtentKey(const HFSPlusBTreeNode& node, size_t at, ExtentKey& key) {
    if (at == 0 || !node.holds(at, kExtentKeySize))
        return false;
    const uint8_t* p = node.at(at);
    key = {loadBE32(p + 4), p[2], loadBE32(p + 8)};
    return true;
}

}  // namespace

uint64_t DMedia::catalogNodeToSector(uint32_t node, uint64_t* sectorsLeft) const {
    return nodeToSector(catalogExt, HPlusVolStart, blockSize(), catNodeSize, node, sectorsLeft);
}

uint64_t DMedia::extentsNodeToSector(uint32_t node) const {
    if (node & 0x80000000u)
        return 0;
    return nodeToSector(extentsExt, HPlusVolStart, blockSize(), extNodeSize, node);
}

bool DMedia::readHFSPlusNode(uint64_t sector, int32_t nodeSize, std::vector<uint8_t>& buffer) {
    const int32_t bps = u32BytesInSector();
    if (sector == 0 || nodeSize <= 0 || bps <= 0)
        return false;
    buffer.assign(static_cast<size_t>(nodeSize) * static_cast<size_t>(bps), 0);
    readSector(sector, nodeSize, buffer.data());
    return true;
}

std::optional<std::vector<Extent>> DMedia::extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                         uint32_t totalBlocks) {
    if (extRootNode == 0)
        return std::nullopt;
    std::vector<Extent> result;
    std::vector<uint8_t> buffer;
    // Each node is read at most once per lookup: links that loop end the lookup.
    std::unordered_set<uint32_t> visited;
    const ExtentKey wanted{fileID, forkType, startBlock};

    uint32_t nodeNumber = extRootNode;
    for (;;) {
        if (hfsLookupStopped())
            return std::nullopt;
        if (!visited.insert(nodeNumber).second ||
            !readHFSPlusNode(extentsNodeToSector(nodeNumber), extNodeSize, buffer))
            return result;
        HFSPlusBTreeNode node(buffer);
        if (node.kind() != HFSPlusBTreeNode::kindIndex)
            break;
        bool descended = false;
        for (uint16_t i = node.recordsInNode(); i-- > 0;) {
            ExtentKey key;
            const size_t at = node.recordOffset(i);
            if (!readExtentKey(node, at, key) || !node.holds(at + kExtentKeySize, 4) || key > wanted)
                continue;
            nodeNumber = loadBE32(node.at(at + kExtentKeySize));
            descended = true;
            break;
        }
        if (!descended)
            return result;
    }

    // Leaf walk along fLinks, collecting the records that continue the fork at cur.
    uint64_t cur = startBlock;
    for (;;) {
        HFSPlusBTreeNode node(buffer);
        if (node.kind() == HFSPlusBTreeNode::kindLeaf) {
            bool matched = false;
            for (uint16_t i = 0; i < node.recordsInNode(); ++i) {
                ExtentKey key;
                const size_t at = node.recordOffset(i);
                if (!readExtentKey(node, at, key) || !node.holds(at + kExtentKeySize, kExtentRecordSize) ||
                    key != ExtentKey{fileID, forkType, static_cast<uint32_t>(cur)} || cur > UINT32_MAX)
                    continue;
                matched = true;
                const uint8_t* rec = node.at(at + kExtentKeySize);
                for (int e = 0; e < 8; ++e) {
                    const uint32_t start = loadBE32(rec + 8 * e);
                    const uint32_t count = loadBE32(rec + 8 * e + 4);
                    if (start == 0)
                        break;
                    result.push_back({start, count});
                    cur += count;
                }
                if (cur >= totalBlocks)
                    return result;
            }
            if (!matched)
                return result;
        }
        const uint32_t next = node.fLink();
        if (next == 0 || hfsLookupStopped() || !visited.insert(next).second ||
            !readHFSPlusNode(extentsNodeToSector(next), extNodeSize, buffer))
            return result;
    }
}
