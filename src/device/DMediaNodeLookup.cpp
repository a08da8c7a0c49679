/*
 * Turns B-tree node numbers into device sectors and collects a fork's extents from the
 * extents-overflow tree. The node lookups share one walk over an extent list, so the lists, node
 * sizes, block size and volume start must be loaded first. The overflow search descends from the
 * root to a leaf, then follows forward links. Damage met on the way ends it with the extents
 * gathered so far, so the list may be incomplete.
 */
#include <unordered_set>

#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "device/HFSPlusNodeReader.h"
#include "formats/hfsplus/HFSPlusOverflowRecord.h"

namespace {

// The sector of node within extents, each node nodeSize sectors; 0 when it lies beyond them
// or in a hole.
uint64_t nodeToSector(uint64_t node, const std::vector<Extent>& extents, int32_t nodeSize, int32_t blockSize,
                      uint64_t volumeStart, uint64_t* sectorsLeft = nullptr) {
    if (nodeSize <= 0 || blockSize <= 0)
        return 0;
    const uint64_t ns = static_cast<uint64_t>(nodeSize);
    uint64_t rem = node, sector = 0;
    forEachNodeRun(extents, ns, static_cast<uint64_t>(blockSize), volumeStart, [&](const BTreeNodeRun& run) {
        // rem counts nodes from the start of the current run. A target inside a hole stops the
        // walk with sector still 0, which means unmapped.
        if (run.hole) {
            if (rem < run.nodes)
                return false;
        } else if (rem < run.mapSectors / ns + (run.mapSectors % ns != 0 ? 1 : 0)) {
            // The node count tested above is rounded up, so a node whose start is mapped is found
            // even when its tail is not: with 8-sector nodes and 20 mapped sectors, node 2 begins
            // 16 sectors in and has 4 left.
            sector = run.firstSector + rem * ns;
            if (sectorsLeft)
                *sectorsLeft = run.mapSectors - rem * ns;
            return false;
        }
        rem -= run.nodes;
        return true;
    });
    return sector;
}

} // namespace

uint64_t DMedia::catalogNodeToSector(uint32_t node, uint64_t* sectorsLeft) const {
    if (catalogExt.empty())
        return 0;
    return nodeToSector(node, catalogExt, catNodeSize, blockSize(), HPlusVolStart, sectorsLeft);
}

uint64_t DMedia::extentsNodeToSector(uint32_t node, uint64_t* sectorsLeft) const {
    if (node > INT32_MAX)
        return 0;
    return nodeToSector(node, extentsExt, extNodeSize, blockSize(), HPlusVolStart, sectorsLeft);
}

std::optional<std::vector<Extent>> DMedia::extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                        uint32_t totalBlocks, const std::function<bool()>& stopped) {
    if (extRootNode == 0)
        return std::nullopt;
    std::vector<Extent> result;
    if (extNodeSize <= 0 || u32BytesInSector() <= 0)
        return result;
    auto isStopped = [&] { return stopped && stopped(); };
    using Record = HFSPlusOverflowRecord;
    const Record::Key target{fileID, forkType, startBlock};
    HFSPlusNodeReader reader(*this, HFSPlusNodeReader::File::Extents);
    // Every node is read at most once: a damaged tree whose links loop ends here.
    std::unordered_set<uint32_t> visited;
    auto readNode = [&](uint32_t number) {
        return visited.insert(number).second ? reader.node(number) : HFSPlusBTreeNode({});
    };

    HFSPlusBTreeNode node({});
    for (uint32_t number = extRootNode;;) { // descent through the index nodes
        if (isStopped())
            return std::nullopt;
        node = readNode(number);
        if (!node.valid())
            return result;
        if (node.kind() != HFSPlusBTreeNode::kindIndex)
            break;
        std::optional<uint32_t> child;
        // With keys in ascending order, the last one not above the target wins: for start blocks
        // 8, 40 and 90 of the same fork, target 50 descends into the child of 40.
        for (uint16_t i = 0; i < node.recordsInNode(); ++i) {
            const auto rec = Record::read(node, i, Record::kChildSize);
            if (rec && rec->key <= target)
                child = rec->child(node);
        }
        if (!child)
            return result;
        number = *child;
    }

    uint64_t cur = startBlock;
    for (;;) { // the leaves, from the one the descent reached
        if (node.kind() == HFSPlusBTreeNode::kindLeaf) {
            bool matched = false;
            for (uint16_t i = 0; i < node.recordsInNode(); ++i) {
                const auto rec = Record::read(node, i, Record::kExtentRecordSize);
                // cur advances with each extent taken, so the next record must start exactly where
                // this one ended: from block 100, a record covering 64 blocks makes 164 the next
                // key sought.
                if (!rec || rec->key != Record::Key{fileID, forkType, static_cast<uint32_t>(cur)})
                    continue;
                matched = true;
                for (size_t k = 0; k < 8; ++k) {
                    const auto [start, count] = rec->extent(node, k);
                    if (start == 0)
                        break;
                    result.push_back({start, count});
                    cur += count;
                }
                // The second test ends the search before cur could be cut to 32 bits in the next
                // key.
                if (cur >= totalBlocks || cur > UINT32_MAX)
                    return result;
            }
            if (!matched)
                return result;
        }
        if (node.fLink() == 0 || isStopped())
            return result;
        node = readNode(node.fLink());
        if (!node.valid())
            return result;
    }
}
