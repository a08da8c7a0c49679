#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "formats/hfsplus/HFSPlusCatalogRecord.h"

class DMedia;

// Reads the leaf nodes of an HFS+ catalog B-tree: along the leaf chain, falling back on the
// leaf pointers of the level-2 index nodes and then on every leaf-looking node of the catalog
// file. Reads through the node geometry held by the DMedia (catalogExt, catNodeSize...).
class HFSPlusCatalogWalk {
public:
    explicit HFSPlusCatalogWalk(DMedia& media) : media_(media) {}

    // Inputs from the catalog's header node.
    uint32_t leafRecords = 0; // half the header's leaf-record count
    int32_t catTreeDepth = 0;
    // Polled before each node and record.
    std::function<bool()> stopped = [] { return false; };

    // Leaf node numbers named by the level-2 index nodes, and every node of the catalog file
    // that looks like a leaf.
    std::vector<uint64_t> leafNodePointerArray;
    std::vector<uint64_t> leafNodePointerTotalArray;
    bool level2IndexNodeHasProblems = false;

    void enumerateLevel2IndexNodes();
    void searchForLevel2IndexNodes();
    void searchForLeafNodes();

    // Called for every record that passes its tests, with the records of new leaves so far.
    using RecordSink = std::function<void(const HFSPlusCatalogRecord&, uint32_t recordsRead)>;
    // Answers whether the leaf at this first sector is read for the first time (and notes it).
    using LeafTracker = std::function<bool(uint64_t sector)>;
    // The walk from firstLeafNode. Every leaf is read once; the walk ends when the chain and
    // the lists are spent (or the chain is complete), so looping links cannot hold it.
    void readFilesAndFolders(const HFSPlusCatalogRecord::Geometry& geometry, const RecordSink& sink,
                             const LeafTracker& firstTimeLeaf);

    static bool verifyLeafNodeDesc(const HFSPlusBTreeNode& node) {
        return node.height() == 1 && node.kind() == HFSPlusBTreeNode::kindLeaf;
    }

private:
    bool readNode(uint32_t number, std::vector<uint8_t>& buffer);
    // Visits the catalog file node by node in file order, with progress posts; visit answers
    // true to end the sweep.
    void sweepCatalogFile(const std::function<bool(uint32_t number, const HFSPlusBTreeNode&)>& visit);
    uint32_t catalogNodeCount() const;
    bool appendLevel2Pointers(uint32_t first, std::vector<uint64_t>& out);

    DMedia& media_;
};
