/*
 * Finds the leaves of the catalog B-tree and hands their records to a sink. findLeafNodes() comes
 * first: it fills leafNodePointerArray from the level-2 index nodes and, when these are damaged,
 * leafNodePointerTotalArray from a sweep of the whole file. readFilesAndFolders() then follows the
 * leaf chain and draws on the two lists where the chain breaks or ends short. The lists and
 * level2IndexNodeHasProblems live in the pass state, which is how one step tells the next what it
 * found.
 */
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "device/HFSPlusNodeReader.h"

namespace {

constexpr const char* kSearchingCatalog = "Searching catalog file...";
// Leaves mostly follow each other in the catalog file: they are read a run of nodes at a time.
constexpr uint32_t kRunNodes = 32;

// The child node number of index record i, when it lies inside the node.
bool childOf(const HFSPlusBTreeNode& node, uint16_t i, uint32_t& child) {
    const size_t at = node.recordOffset(i);
    if (at == 0 || !node.holds(at, 2))
        return false;
    // An index record is a 2-byte key length, the key, then the 4-byte child number: at offset 14
    // with a key length of 20, the child lies at 36.
    const size_t childAt = at + 2 + loadBE16(node.at(at));
    if (!node.holds(childAt, 4))
        return false;
    child = loadBE32(node.at(childAt));
    return true;
}

Value progress(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : entries)
        d.set(k, v);
    return d;
}

} // namespace

// Holds references to media and hfs, so both must outlive the walk.
HFSPlusCatalogWalk::HFSPlusCatalogWalk(DMedia& media, HFSPlusPassState& hfs, std::function<bool()> stopped)
    : media_(media), hfs_(hfs), stopped_(std::move(stopped)) {}

// Follows the fLinks of level 2 from `first` and collects the children of each node, skipping
// records whose child lies outside the node. False for a loop or an unsound node, with the
// pointers gathered so far left in `out`. A stop answers true, so that it is not taken for damage.
bool HFSPlusCatalogWalk::appendLevel2Pointers(HFSPlusNodeReader& reader, uint32_t first,
                                              std::vector<uint64_t>& out) {
    std::unordered_set<uint32_t> visited;
    for (uint32_t number = first; number != 0;) {
        if (stopped())
            return true;
        if (!visited.insert(number).second)
            return false;
        const HFSPlusBTreeNode node = reader.node(number);
        if (!node.isSoundNodeOfLevel(2))
            return false;
        for (uint16_t i = 0; i < node.recordsInNode(); ++i) {
            uint32_t child;
            if (childOf(node, i, child))
                out.push_back(child);
        }
        number = node.fLink();
    }
    return true;
}

// With a depth of 4 the descent reads one node each of levels 4 and 3 and arrives at the leftmost
// level-2 node; with a depth of 2 the root is that node already. A depth below 2 has no index
// level, which is not counted as a problem.
void HFSPlusCatalogWalk::enumerateLevel2IndexNodes() {
    hfs_.level2IndexNodeHasProblems = 0;
    hfs_.leafNodePointerArray.clear();
    if (hfs_.catTreeDepth < 2)
        return;
    HFSPlusNodeReader reader(media_);
    uint32_t number = media_.catRootNode;
    // Down the leftmost children: one node per level, so the descent ends after treeDepth.
    for (int32_t level = hfs_.catTreeDepth; level > 2; --level) {
        const HFSPlusBTreeNode node = reader.node(number);
        uint32_t child = 0;
        if (!node.isSoundNodeOfLevel(static_cast<uint8_t>(level)) || !childOf(node, 0, child)) {
            hfs_.level2IndexNodeHasProblems = 1;
            return;
        }
        number = child;
    }
    if (!appendLevel2Pointers(reader, number, hfs_.leafNodePointerArray))
        hfs_.level2IndexNodeHasProblems = 1;
}

// Serves the progress figures only; the sweep itself is bounded by the runs of the catalog's
// extents.
uint32_t HFSPlusCatalogWalk::catalogNodeCount() const {
    const uint64_t total = readableNodes(media_.catalogExt, media_.catNodeSize, media_.blockSize());
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void HFSPlusCatalogWalk::sweepCatalogFile(const std::function<bool(uint32_t, const HFSPlusBTreeNode&)>& visit) {
    const uint32_t total = catalogNodeCount();
    app::updateProgress(progress({{keys::kProgressStatus, kSearchingCatalog},
                                  {keys::kProgressType, 1},
                                  {keys::kBarMaxValue, static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX))}}));
    app::updateProgress(progress({{keys::kTimeRemaining, ""}}));
    if (media_.catNodeSize <= 0 || media_.blockSize() <= 0)
        return;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t nodeSize = static_cast<uint64_t>(media_.catNodeSize);
    HFSPlusNodeReader reader(media_, HFSPlusNodeReader::File::Catalog, kRunNodes);
    uint32_t n = 0;    // the node's number in the file
    uint32_t read = 0; // nodes read: the progress
    auto sweepRun = [&](const BTreeNodeRun& run) {
        if (run.hole) { // its nodes are numbered, never read
            // The numbers must still advance, or the nodes after the hole would be named wrongly:
            // a hole of 10 nodes met at 40 makes the next node 50. The cap keeps n from wrapping.
            n += static_cast<uint32_t>(std::min<uint64_t>(run.nodes, UINT32_MAX - n));
            return true;
        }
        for (uint64_t j = 0; j < run.nodes; ++j, ++n) {
            // Node numbers are 32-bit: a node past the last one has no number to be named by.
            if (stopped() || n == UINT32_MAX)
                return false;
            ++read;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // 100 of 400 nodes in 5 seconds leave 15. `read` is at least 1 here, and the
            // subtraction is done in double, so it cannot wrap below zero.
            const double remaining = elapsed * (static_cast<double>(total) - read) / read;
            app::updateProgress(progress({{keys::kProgressStatus, kSearchingCatalog},
                                          {keys::kBarIncrement, 1},
                                          {keys::kTimeRemaining, DMedia::getTimeFormStringForInterval(remaining)}}));
            // The second argument is the number of sectors from this node to the end of its run.
            const HFSPlusBTreeNode node =
                reader.nodeAt(run.firstSector + j * nodeSize, (run.nodes - j) * nodeSize);
            if (node.valid() && visit(n, node))
                return false;
        }
        return true;
    };
    forEachNodeRun(media_.catalogExt, nodeSize, static_cast<uint64_t>(media_.blockSize()),
                   media_.HPlusVolStart, sweepRun);
}

// Sweeps for one linked level-2 node, goes back along its bLinks to the start of the level, then
// collects forward from there. It adds to leafNodePointerArray without clearing it, so pointers of
// an earlier, broken enumeration stay in front and may come twice; the leaf tracker sorts out
// repeats when the leaves are read.
void HFSPlusCatalogWalk::searchForLevel2IndexNodes() {
    std::optional<uint32_t> found;
    sweepCatalogFile([&](uint32_t n, const HFSPlusBTreeNode& node) {
        // A node with neither link leads to no other node of its level, so the sweep passes it
        // over.
        if (node.isSoundNodeOfLevel(2) && (node.fLink() != 0 || node.bLink() != 0))
            found = n;
        return found.has_value();
    });
    if (!found) {
        hfs_.level2IndexNodeHasProblems = 1;
        return;
    }
    app::updateProgress(progress(
        {{keys::kProgressStatus, kSearchingCatalog}, {keys::kProgressType, 0}, {keys::kStartAnimation, true}}));

    HFSPlusNodeReader reader(media_);
    HFSPlusBTreeNode node = reader.node(*found);
    if (!node.isSoundNodeOfLevel(2)) {
        hfs_.level2IndexNodeHasProblems = 1;
        return;
    }
    if (node.bLink() == 0 && node.fLink() == 0)
        return;
    // Back to the first node of the level; a damaged node there starts the walk after it.
    uint32_t first = *found;
    std::unordered_set<uint32_t> visited{first};
    for (uint32_t back = node.bLink(); back != 0 && !stopped();) {
        // The starting node is in the set too, so links that circle back to it also end here.
        if (!visited.insert(back).second)
            break;
        node = reader.node(back);
        // If 50 was found and links back to 35 and then to a damaged 20, `first` stays 35 and the
        // forward walk begins there.
        if (!node.isSoundNodeOfLevel(2)) {
            hfs_.level2IndexNodeHasProblems = 1;
            break;
        }
        first = back;
        back = node.bLink();
    }
    if (!appendLevel2Pointers(reader, first, hfs_.leafNodePointerArray))
        hfs_.level2IndexNodeHasProblems = 1;
}

void HFSPlusCatalogWalk::searchForLeafNodes() {
    hfs_.leafNodePointerTotalArray.clear();
    // Answering false each time carries the sweep through the whole file.
    sweepCatalogFile([&](uint32_t n, const HFSPlusBTreeNode& node) {
        if (node.isSoundNodeOfLevel(1))
            hfs_.leafNodePointerTotalArray.push_back(n);
        return false;
    });
}

// Goes from the cheapest source to the dearest. The search does not reset the problem flag, so
// damage met by the enumeration leads to the full leaf sweep even when the search succeeds. An
// enumeration that merely came back empty leads there only if the search itself fails.
void HFSPlusCatalogWalk::findLeafNodes() {
    hfs_.level2IndexNodeHasProblems = 0;
    if (hfs_.catTreeDepth >= 2) {
        enumerateLevel2IndexNodes();
        if (hfs_.leafNodePointerArray.empty() || hfs_.level2IndexNodeHasProblems)
            searchForLevel2IndexNodes();
    }
    if (hfs_.level2IndexNodeHasProblems)
        searchForLeafNodes();
}

// The sink gets the same record object each time, overwritten by the next read, so it must copy
// what it wants to keep.
void HFSPlusCatalogWalk::readFilesAndFolders(const HFSPlusCatalogRecord::Geometry& geometry, const RecordSink& sink,
                                             const LeafTracker& firstTimeLeaf) {
    if (media_.firstLeafNode == 0 || media_.catNodeSize <= 0)
        return;
    using Mode = HFSPlusCatalogRecord::Mode;
    Mode mode = Mode::Chain;
    size_t l = 0, t = 0;
    uint32_t recordsRead = 0;
    // Widened before doubling, so a large leafRecords cannot wrap.
    const uint64_t expected = 2 * static_cast<uint64_t>(hfs_.leafRecords);
    const std::vector<uint64_t>& pointers = hfs_.leafNodePointerArray;
    const std::vector<uint64_t>& leafLike = hfs_.leafNodePointerTotalArray;

    // The next leaf from the lists: the level-2 pointers while the chain is followed, then
    // every leaf-looking node (where fLinks are no longer followed).
    auto nextFromLists = [&](uint32_t& next) {
        // Node numbers are 32-bit; a larger entry names no node of the catalog.
        if (mode == Mode::Chain && l < pointers.size()) {
            next = static_cast<uint32_t>(std::min<uint64_t>(pointers[l++], UINT32_MAX));
            return true;
        }
        if (t < leafLike.size()) {
            next = static_cast<uint32_t>(std::min<uint64_t>(leafLike[t++], UINT32_MAX));
            // There is no way back to Chain: from here on neither fLinks nor the level-2 pointers
            // are used, and the walk ends with this list.
            mode = Mode::SearchList;
            return true;
        }
        return false;
    };

    HFSPlusNodeReader reader(media_, HFSPlusNodeReader::File::Catalog, kRunNodes);
    HFSPlusCatalogRecord record;
    uint32_t number = media_.firstLeafNode;
    for (;;) {
        if (stopped())
            return;
        uint64_t sector = 0;
        const HFSPlusBTreeNode node = reader.node(number, &sector);
        // If chain 10, 11, 12 breaks at 12 and the pointers are 10, 11, 12, 13, the first two are
        // turned down as already read, 12 fails here again, and 13 takes up the chain with its own
        // fLink.
        if (!verifyLeafNodeDesc(node)) {
            if (!nextFromLists(number))
                return;
            continue;
        }
        // Asked only after the leaf test, so a node that is no leaf is not noted as read.
        if (!firstTimeLeaf(sector)) {
            // Met again (a looping chain, or a list entry already reached by the chain): its
            // records are in, and its fLink leads where the walk has been. The lists go on.
            if (!nextFromLists(number))
                return;
            continue;
        }
        // The whole leaf is counted before its first record is handed on, including records that
        // read() then rejects.
        recordsRead += node.numRecords();
        for (uint16_t i = 0; i < node.numRecords(); ++i) {
            if (stopped())
                return;
            if (HFSPlusCatalogRecord::read(node, i, mode, geometry, record))
                sink(record, recordsRead);
        }
        if (mode == Mode::Chain && node.fLink() != 0) {
            number = node.fLink();
            continue;
        }
        // The chain has ended. With leafRecords at 500, a count of 1000 finishes the walk, while
        // 900 sends it on to the lists.
        if (mode == Mode::Chain && recordsRead >= expected)
            return;
        if (!nextFromLists(number))
            return;
    }
}
