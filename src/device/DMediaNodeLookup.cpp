#include <unordered_set>

#include "device/DMedia.h"
#include "formats/hfsplus/HFSNodeTests.h"

namespace {

// The sector of node within extents, each node nodeSize sectors; 0 when it lies beyond them.
template <typename Extents>
uint64_t nodeToSector(uint64_t node, const Extents& extents, int32_t nodeSize, int32_t blockSize,
                      uint64_t volumeStart, uint64_t* sectorsLeft = nullptr) {
    if (nodeSize <= 0 || blockSize <= 0)
        return 0;
    uint64_t rem = node;
    for (const auto& e : extents) {
        const uint64_t sectors = static_cast<uint64_t>(e.blockCount) * static_cast<uint64_t>(blockSize);
        if (rem * static_cast<uint64_t>(nodeSize) < sectors) {
            if (sectorsLeft)
                *sectorsLeft = sectors - rem * static_cast<uint64_t>(nodeSize);
            return volumeStart + static_cast<uint64_t>(e.startBlock) * static_cast<uint64_t>(blockSize) +
                   rem * static_cast<uint64_t>(nodeSize);
        }
        rem -= sectors / static_cast<uint64_t>(nodeSize);
    }
    return 0;
}

struct ExtentKey {
    uint32_t fileID;
    uint8_t forkType;
    uint32_t startBlock;
    auto operator<=>(const ExtentKey&) const = default; // fileID, then forkType, then startBlock
};

// Record i of an extents-overflow node: its key and the offset just after the key, when the
// key and need more bytes after it lie inside the node, clear of the offset table.
std::optional<std::pair<ExtentKey, size_t>> extentRecord(std::span<const uint8_t> node, uint16_t numRecords,
                                                         uint16_t i, size_t need) {
    const size_t tableStart = node.size() >= 2u * numRecords ? node.size() - 2u * numRecords : 0;
    const size_t slot = node.size() - 2u * (i + 1u);
    if (i >= numRecords || slot < tableStart || slot + 2 > node.size())
        return std::nullopt;
    const size_t off = loadBE16(node.data() + slot);
    if (off < 14 || off + 12 + need > tableStart)
        return std::nullopt;
    const uint8_t* k = node.data() + off;
    return std::pair{ExtentKey{loadBE32(k + 4), k[2], loadBE32(k + 8)}, off + 12};
}

} // namespace

uint64_t DMedia::catalogNodeToSector(uint32_t node, uint64_t* sectorsLeft) const {
    if (catalogExt.empty())
        return 0;
    return nodeToSector(node, catalogExt, catNodeSize, blockSize(), HPlusVolStart, sectorsLeft);
}

uint64_t DMedia::extentsNodeToSector(int32_t node) const {
    if (node < 0)
        return 0;
    return nodeToSector(static_cast<uint64_t>(node), extentsExt, extNodeSize, blockSize(), HPlusVolStart);
}

std::optional<std::vector<Extent>> DMedia::extentsForID(uint32_t fileID, uint8_t forkType,
                                                        uint32_t startBlock, uint32_t totalBlocks) {
    if (extRootNode == 0)
        return std::nullopt;
    std::vector<Extent> result;
    const int32_t bps = u32BytesInSector();
    if (extNodeSize <= 0 || bps <= 0)
        return result;
    const size_t nodeBytes = static_cast<size_t>(extNodeSize) * static_cast<size_t>(bps);
    const ExtentKey target{fileID, forkType, startBlock};
    // Every node is read at most once: a damaged tree whose links loop ends here.
    std::unordered_set<uint32_t> visited;
    std::vector<uint8_t> node;
    auto readNode = [&](uint32_t number) -> bool {
        const uint64_t sector = extentsNodeToSector(static_cast<int32_t>(number));
        if (number > INT32_MAX || sector == 0 || !visited.insert(number).second)
            return false;
        node = readZeroedSectors(sector, extNodeSize);
        node.resize(nodeBytes);
        return true;
    };

    uint32_t number = extRootNode;
    for (;;) { // descent through the index nodes
        if (hfsLookupStopped())
            return std::nullopt;
        if (!readNode(number))
            return result;
        const BTNodeDescriptor_ desc = nodeDescriptor(node);
        if (desc.kind != 0)
            break;
        std::optional<uint32_t> child;
        for (uint16_t i = 0; i < desc.numRecords; ++i) {
            const auto rec = extentRecord(node, desc.numRecords, i, 4);
            if (rec && rec->first <= target)
                child = loadBE32(node.data() + rec->second);
        }
        if (!child)
            return result;
        number = *child;
    }

    uint64_t cur = startBlock;
    for (;;) { // the leaves, from the one the descent reached
        const BTNodeDescriptor_ desc = nodeDescriptor(node);
        if (desc.kind == -1) {
            bool matched = false;
            for (uint16_t i = 0; i < desc.numRecords; ++i) {
                const auto rec = extentRecord(node, desc.numRecords, i, 64);
                if (!rec || rec->first != ExtentKey{fileID, forkType, static_cast<uint32_t>(cur)})
                    continue;
                matched = true;
                for (int k = 0; k < 8; ++k) {
                    const uint8_t* d = node.data() + rec->second + 8 * k;
                    const uint32_t start = loadBE32(d);
                    if (start == 0)
                        break;
                    result.push_back({start, loadBE32(d + 4)});
                    cur += loadBE32(d + 4);
                }
                if (cur >= totalBlocks || cur > UINT32_MAX)
                    return result;
            }
            if (!matched)
                return result;
        }
        if (desc.fLink == 0 || hfsLookupStopped() || !readNode(desc.fLink))
            return result;
    }
}
