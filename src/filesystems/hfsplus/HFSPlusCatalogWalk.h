#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "filesystems/hfsplus/HFSPlusPassState.h"
#include "formats/hfsplus/HFSPlusCatalogRecord.h"

class DMedia;
class HFSPlusNodeReader;

// Reads the leaf nodes of an HFS+ catalog B-tree: along the leaf chain, falling back on the
// leaf pointers of the level-2 index nodes and then on every leaf-looking node of the catalog
// file. Reads through the node geometry held by the DMedia (catalogExt, catNodeSize...) and
// keeps its lists in the pass state.
class HFSPlusCatalogWalk {
public:
    // stopped is polled before each node and record.
    HFSPlusCatalogWalk(DMedia& media, HFSPlusPassState& hfs, std::function<bool()> stopped);

    void enumerateLevel2IndexNodes();
    void searchForLevel2IndexNodes();
    void searchForLeafNodes();
    // The three above, as far as the catalog's depth and the damage met ask for them.
    void findLeafNodes();

    // Called for every record that passes its tests, with the records of new leaves so far.
    using RecordSink = std::function<void(const HFSPlusCatalogRecord&, uint32_t recordsRead)>;
    // Answers whether the leaf at this first sector is read for the first time (and notes it).
    using LeafTracker = std::function<bool(uint64_t sector)>;
    // The walk from firstLeafNode. Every leaf is read once; the walk ends when the chain and
    // the lists are spent (or the chain is complete), so looping links cannot hold it.
    void readFilesAndFolders(const HFSPlusCatalogRecord::Geometry& geometry, const RecordSink& sink,
                             const LeafTracker& firstTimeLeaf);

    static bool verifyLeafNodeDesc(const HFSPlusBTreeNode& node) { return node.isLeafNode(); }

private:
    bool stopped() const { return stopped_ && stopped_(); }
    // Visits the catalog file node by node in file order, with progress posts; visit answers
    // true to end the sweep.
    void sweepCatalogFile(const std::function<bool(uint32_t number, const HFSPlusBTreeNode&)>& visit);
    uint32_t catalogNodeCount() const;
    bool appendLevel2Pointers(HFSPlusNodeReader& reader, uint32_t first, std::vector<uint64_t>& out);

    DMedia& media_;
    HFSPlusPassState& hfs_;
    std::function<bool()> stopped_;
};
