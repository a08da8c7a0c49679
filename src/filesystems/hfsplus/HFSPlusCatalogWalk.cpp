#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"

namespace {

constexpr const char* kSearchingCatalog = "Searching catalog file...";

// An index node of the given height whose first record sits right after the descriptor.
bool soundIndexNode(const HFSPlusBTreeNode& node, uint8_t height) {
    return node.height() == height && node.kind() == HFSPlusBTreeNode::kindIndex && node.numRecords() != 0 &&
           node.recordOffset(0) == HFSPlusBTreeNode::descriptorSize;
}

bool soundLeafNode(const HFSPlusBTreeNode& node) {
    return node.height() == 1 && node.kind() == HFSPlusBTreeNode::kindLeaf && node.numRecords() != 0 &&
           node.recordOffset(0) == HFSPlusBTreeNode::descriptorSize;
}

// The child node number of index record i, when it lies inside the node.
bool childOf(const HFSPlusBTreeNode& node, uint16_t i, uint32_t& child) {
    const size_t at = node.recordOffset(i);
    if (at == 0 || !node.holds(at, 2))
        return false;
    const size_t childAt = at + 2 + loadBE16(node.at(at));
    if (!node.holds(childAt, 4))
        return false;
    child = loadBE32(node.at(childAt));
    return true;
}

// Leaves mostly follow each other in the catalog file: they are read a run of nodes at a
// time (within the node's extent), and a node already in the run is not read again.
class NodeRun {
public:
    explicit NodeRun(DMedia& media) : media_(media) {}
    // The node at sector (0: none), or an empty span.
    std::span<const uint8_t> node(uint64_t sector, uint64_t sectorsLeft) {
        const uint64_t ns = static_cast<uint64_t>(media_.catNodeSize);
        const uint64_t bps = static_cast<uint64_t>(media_.u32BytesInSector());
        if (sector == 0 || ns == 0 || bps == 0)
            return {};
        if (sector < first_ || sector - first_ + ns > count_) {
            const uint64_t nodes = std::clamp<uint64_t>(sectorsLeft / ns, 1, kRunNodes);
            count_ = nodes * ns;
            first_ = sector;
            buffer_.assign(count_ * bps, 0);
            media_.readSector(sector, static_cast<int32_t>(count_), buffer_.data());
        }
        return std::span<const uint8_t>(buffer_).subspan((sector - first_) * bps, ns * bps);
    }

private:
    static constexpr uint64_t kRunNodes = 32;
    DMedia& media_;
    std::vector<uint8_t> buffer_;
    uint64_t first_ = 0;
    uint64_t count_ = 0;
};

Value progress(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : entries)
        d.set(k, v);
    return d;
}

} // namespace

bool HFSPlusCatalogWalk::readNode(uint32_t number, std::vector<uint8_t>& buffer) {
    return media_.readHFSPlusNode(media_.catalogNodeToSector(number), media_.catNodeSize, buffer);
}

bool HFSPlusCatalogWalk::appendLevel2Pointers(uint32_t first, std::vector<uint64_t>& out) {
    std::vector<uint8_t> buffer;
    std::unordered_set<uint32_t> visited;
    for (uint32_t number = first; number != 0;) {
        if (stopped())
            return true;
        if (!visited.insert(number).second || !readNode(number, buffer))
            return false;
        HFSPlusBTreeNode node(buffer);
        if (!soundIndexNode(node, 2))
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

void HFSPlusCatalogWalk::enumerateLevel2IndexNodes() {
    level2IndexNodeHasProblems = false;
    leafNodePointerArray.clear();
    if (catTreeDepth < 2)
        return;
    std::vector<uint8_t> buffer;
    uint32_t number = media_.catRootNode;
    // Down the leftmost children: one node per level, so the descent ends after treeDepth.
    for (int32_t level = catTreeDepth; level > 2; --level) {
        uint32_t child = 0;
        if (!readNode(number, buffer) ||
            !soundIndexNode(HFSPlusBTreeNode(buffer), static_cast<uint8_t>(level)) ||
            !childOf(HFSPlusBTreeNode(buffer), 0, child)) {
            level2IndexNodeHasProblems = true;
            return;
        }
        number = child;
    }
    if (!appendLevel2Pointers(number, leafNodePointerArray))
        level2IndexNodeHasProblems = true;
}

uint32_t HFSPlusCatalogWalk::catalogNodeCount() const {
    if (media_.catNodeSize <= 0)
        return 0;
    uint64_t total = 0;
    for (const Extent& e : media_.catalogExt)
        total += e.blockCount * static_cast<uint64_t>(media_.blockSize()) /
                 static_cast<uint64_t>(media_.catNodeSize);
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void HFSPlusCatalogWalk::sweepCatalogFile(
    const std::function<bool(uint32_t, const HFSPlusBTreeNode&)>& visit) {
    const uint32_t total = catalogNodeCount();
    app::updateProgress(progress({{keys::kProgressStatus, kSearchingCatalog},
                                  {keys::kProgressType, 1},
                                  {keys::kBarMaxValue, static_cast<int32_t>(total)}}));
    app::updateProgress(progress({{keys::kTimeRemaining, ""}}));
    if (media_.catNodeSize <= 0 || media_.blockSize() <= 0)
        return;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t nodeSize = static_cast<uint64_t>(media_.catNodeSize);
    const uint64_t bs = static_cast<uint64_t>(media_.blockSize());
    std::vector<uint8_t> buffer;
    uint32_t n = 0;
    for (const Extent& e : media_.catalogExt) {
        const uint64_t nodes = e.blockCount * bs / nodeSize;
        for (uint64_t j = 0; j < nodes; ++j, ++n) {
            if (stopped())
                return;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double remaining = elapsed * (static_cast<double>(total) - (n + 1.0)) / (n + 1.0);
            app::updateProgress(
                progress({{keys::kProgressStatus, kSearchingCatalog},
                          {keys::kBarIncrement, 1},
                          {keys::kTimeRemaining, DMedia::getTimeFormStringForInterval(remaining)}}));
            if (!media_.readHFSPlusNode(media_.HPlusVolStart + e.startBlock * bs + j * nodeSize,
                                        media_.catNodeSize, buffer))
                continue;
            if (visit(n, HFSPlusBTreeNode(buffer)))
                return;
        }
    }
}

void HFSPlusCatalogWalk::searchForLevel2IndexNodes() {
    std::optional<uint32_t> found;
    sweepCatalogFile([&](uint32_t n, const HFSPlusBTreeNode& node) {
        if (soundIndexNode(node, 2) && (node.fLink() != 0 || node.bLink() != 0))
            found = n;
        return found.has_value();
    });
    if (!found) {
        level2IndexNodeHasProblems = true;
        return;
    }
    app::updateProgress(progress({{keys::kProgressStatus, kSearchingCatalog},
                                  {keys::kProgressType, 0},
                                  {keys::kStartAnimation, true}}));

    std::vector<uint8_t> buffer;
    if (!readNode(*found, buffer) || !soundIndexNode(HFSPlusBTreeNode(buffer), 2)) {
        level2IndexNodeHasProblems = true;
        return;
    }
    if (HFSPlusBTreeNode(buffer).bLink() == 0 && HFSPlusBTreeNode(buffer).fLink() == 0)
        return;
    // Back to the first node of the level; a damaged node there starts the walk after it.
    uint32_t first = *found;
    std::unordered_set<uint32_t> visited{first};
    for (uint32_t back = HFSPlusBTreeNode(buffer).bLink(); back != 0 && !stopped();) {
        if (!visited.insert(back).second)
            break;
        if (!readNode(back, buffer) || !soundIndexNode(HFSPlusBTreeNode(buffer), 2)) {
            level2IndexNodeHasProblems = true;
            break;
        }
        first = back;
        back = HFSPlusBTreeNode(buffer).bLink();
    }
    if (!appendLevel2Pointers(first, leafNodePointerArray))
        level2IndexNodeHasProblems = true;
}

void HFSPlusCatalogWalk::searchForLeafNodes() {
    leafNodePointerTotalArray.clear();
    sweepCatalogFile([&](uint32_t n, const HFSPlusBTreeNode& node) {
        if (soundLeafNode(node))
            leafNodePointerTotalArray.push_back(n);
        return false;
    });
}

void HFSPlusCatalogWalk::readFilesAndFolders(const HFSPlusCatalogRecord::Geometry& geometry,
                                             const RecordSink& sink, const LeafTracker& firstTimeLeaf) {
    if (media_.firstLeafNode == 0 || media_.catNodeSize <= 0)
        return;
    using Mode = HFSPlusCatalogRecord::Mode;
    Mode mode = Mode::Chain;
    size_t l = 0, t = 0;
    uint32_t recordsRead = 0;
    const uint64_t expected = 2 * static_cast<uint64_t>(leafRecords);

    // The next leaf from the lists: the level-2 pointers while the chain is followed, then
    // every leaf-looking node (where fLinks are no longer followed).
    auto nextFromLists = [&](uint32_t& next) {
        // Node numbers are 32-bit; a larger entry names no node of the catalog.
        if (mode == Mode::Chain && l < leafNodePointerArray.size()) {
            next = static_cast<uint32_t>(std::min<uint64_t>(leafNodePointerArray[l++], UINT32_MAX));
            return true;
        }
        if (t < leafNodePointerTotalArray.size()) {
            next = static_cast<uint32_t>(std::min<uint64_t>(leafNodePointerTotalArray[t++], UINT32_MAX));
            mode = Mode::SearchList;
            return true;
        }
        return false;
    };

    NodeRun run(media_);
    HFSPlusCatalogRecord record;
    uint32_t number = media_.firstLeafNode;
    for (;;) {
        if (stopped())
            return;
        uint64_t sectorsLeft = 0;
        const uint64_t sector = media_.catalogNodeToSector(number, &sectorsLeft);
        const std::span<const uint8_t> bytes = run.node(sector, sectorsLeft);
        const HFSPlusBTreeNode node(bytes);
        if (bytes.empty() || !verifyLeafNodeDesc(node)) {
            if (!nextFromLists(number))
                return;
            continue;
        }
        if (!firstTimeLeaf(sector)) {
            // Met again (a looping chain, or a list entry already reached by the chain): its
            // records are in, and its fLink leads where the walk has been. The lists go on.
            if (!nextFromLists(number))
                return;
            continue;
        }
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
        if (mode == Mode::Chain && recordsRead >= expected)
            return;
        if (!nextFromLists(number))
            return;
    }
}
