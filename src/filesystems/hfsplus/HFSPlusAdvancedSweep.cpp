// The advanced sweep: every sector of the volume is looked at for the end of a catalog leaf,
// so that a volume whose header or catalog B-tree is damaged still shows its entries.
#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "filesystems/hfsplus/HFSPlusFragmentSweep.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusLeafFragment.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

using Ops = TreeBuildingOps;
constexpr const char* kSearchingFragments = "Searching catalog fragments...";
// Catalog node sizes tried, in bytes, when no header gives it: the usual sizes of volumes
// made with 512-byte and with larger sectors.
constexpr uint32_t kGuessedNodeBytes[] = {4096, 8192};

// The extents of the data fork, as far as the record lists them; false when they do not add
// up to the fork (all eight used may fall short: the rest lay in the overflow file).
bool takeExtents(NewDir* d, const HFSPlusCatalogRecord& r, uint64_t volumeBlocks) {
    uint64_t sum = 0;
    size_t used = 0;
    for (const auto& [start, count] : r.dataFork.extents) {
        if (start == 0)
            break;
        sum += count;
        ++used;
    }
    if (used < r.dataFork.extents.size() ? sum != r.dataFork.totalBlocks : sum > r.dataFork.totalBlocks)
        return false;
    for (size_t e = 0; e < used; ++e)
        addExtentInsideVolume(d, r.dataFork.extents[e].first, r.dataFork.extents[e].second, volumeBlocks);
    return true;
}

} // namespace

bool HFSPlusRecovery::makeAdvTree() {
    if (!state_.dirRoot)
        state_.dirRoot = newRootNDir(state_.btree, state_.blocksStartsAtSector);
    searchCatFrags();
    // Without a volume header its allocation fork says nothing.
    if (hfs_.advScanEntriesCanBePutIntoOrphanEntryArray)
        checkAllocationFile();
    hfs_.orphEntriesTotal = 0;
    if (hfs_.orphAdvScanEntriesTotal == 0)
        return true;
    processOrphanAdvScanEntriesWithIncrement(1, 0);
    app::invalidateTimer();
    processOrphanAdvScanEntriesRun2WithIncrement(1, 0);
    app::invalidateTimer();
    // The index stays with the Volume: the clean-up frees what no pass placed.
    return true;
}

void HFSPlusRecovery::searchCatFrags() {
    const uint64_t sectors = media_.sizeInSect();
    openSectorSweep(kSearchingFragments, sectors);

    NewDir* root = state_.dirRoot;
    if (!root || !state_.btree)
        return;
    // One "Lost Folders": the standard orphan pass may have made it already.
    ItemType* existing = state_.btree->retrieveKeyField(kLostFoldersNodeID);
    if (existing && existing->dir) {
        state_.dirLostFolders = existing->dir;
    } else {
        NewDir* lost = newNDir();
        lost->startSectorOffset = state_.blocksStartsAtSector;
        lost->fileType = kFolderType;
        lost->parentID = kRootNodeID;
        lost->nodeID = kLostFoldersNodeID;
        Ops::setFileName(u"Lost Folders", lost);
        Ops::setPathName(u"/Root", lost);
        lost->childBTree = state_.btree;
        lost->folderBTree = state_.btreeAdvScan;
        lost->pndirPointer = root;
        lost->deleted = 1;
        Ops::addChildUpdateBTree(lost, root);
        ++root->childrenCount;
        // btreeAdvScan is btree on every target that has both; a second insert keeps the first.
        if (state_.btreeAdvScan)
            state_.btreeAdvScan->insert(ItemType{kLostFoldersNodeID, lost});
        state_.dirLostFolders = lost;
    }

    const int32_t bps = media_.u32BytesInSector();
    if (bps <= 0 || sectors == 0 || media_.blockSize() <= 0)
        return;
    std::vector<uint32_t> sizes;
    if (media_.catNodeSize > 0) {
        sizes.push_back(static_cast<uint32_t>(media_.catNodeSize));
    } else {
        for (uint32_t bytes : kGuessedNodeBytes) {
            const uint32_t n = std::max<uint32_t>(1, bytes / static_cast<uint32_t>(bps));
            if (std::find(sizes.begin(), sizes.end(), n) == sizes.end())
                sizes.push_back(n);
        }
    }
    const uint64_t first = hfs_.volumeStart;
    const auto start = std::chrono::steady_clock::now();
    uint64_t nodes = 0;
    HFSPlusFragmentSweep sweep(media_, [this] { return state_.stopped(); });
    sweep.run(
        first, sectors,
        [&](uint64_t piece, uint64_t total) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            Value update = Value::dictionary();
            update.set(keys::kProgressStatus, kSearchingFragments);
            update.set(keys::kBarDoubleValue, (piece - 1) * sweep.pieceSectors());
            update.set(keys::kTimeRemaining, DMedia::getTimeFormStringForInterval(
                                                 elapsed * static_cast<double>(total - piece) / static_cast<double>(piece)));
            app::updateProgress(update);
        },
        [&](uint64_t sector, std::span<const uint8_t> bytes) -> uint64_t {
            if (!hfsfragment::endsCatalogNode(bytes))
                return 0;
            for (uint32_t n : sizes) {
                if (sector - first < n - 1)
                    continue;
                const uint64_t s = sector + 1 - n;
                const std::span<const uint8_t> node = sweep.read(s, n);
                if (!hfsfragment::isCatalogLeafDescriptor(node))
                    continue;
                // A guessed size must also make sense of the node's offset table.
                if (sizes.size() > 1 && !hfsfragment::offsetTableIsSound(node))
                    continue;
                if (media_.catNodeSize <= 0) {
                    // The size that fits the first node is kept for the rest of the scan.
                    media_.catNodeSize = static_cast<int32_t>(n);
                    sizes.assign(1, n);
                }
                ++nodes;
                processCatFrags(s, node);
                break;
            }
            return 0;
        });
    logging::logf("HFS+ sweep: %llu catalog leaf nodes, %u entries to place",
                  static_cast<unsigned long long>(nodes), static_cast<unsigned>(hfs_.orphAdvScanEntriesTotal));
}

void HFSPlusRecovery::processCatFrags(uint64_t sector, std::span<const uint8_t> node) {
    // Leaves of a catalog the standard walk has read are in the tree already.
    const bool walked = hfs_.advScanEntriesCanBePutIntoOrphanEntryArray && hfs_.catalogWalked &&
                        sectorIsInCatalogFile(sector);
    BTreeTableClassOrph* index = walked ? state_.btreeOrph : state_.btreeOrphAdvScanEntries;
    uint32_t& total = walked ? hfs_.orphEntriesTotal : hfs_.orphAdvScanEntriesTotal;
    HFSPlusCatalogRecord::Geometry g;
    if (!index || !catalogGeometry(g) || node.size() < 14)
        return;
    const hfsfragment::Geometry fg{g.bytesPerSector, g.bytesPerBlock, g.volumeBytes};
    const uint64_t blocks = volumeBlocks();
    const uint16_t records = loadBE16(node.data() + 10);
    HFSPlusCatalogRecord r;
    for (uint16_t i = 0; i < records && !state_.stopped(); ++i) {
        const auto outcome = hfsfragment::readCatalogRecord(node, i, hfsfragment::Rules::Advanced, fg, r);
        if (outcome == hfsfragment::Outcome::End)
            break;
        if (outcome == hfsfragment::Outcome::Skip)
            continue;
        // The index keeps the first node of an ID; a later one would be linked nowhere.
        if (index->retrieveKeyField(r.id))
            continue;
        const bool folder = r.recordType == HFSPlusCatalogRecord::kFolder;
        NewDir* d = catalogNode(r, folder ? kFolderType : kFileType, state_.blocksStartsAtSector);
        if (!folder) {
            d->fileSize = r.dataFork.logicalSize;
            d->sectorsPerBlock = static_cast<uint16_t>(media_.blockSize());
            if (!takeExtents(d, r, blocks)) {
                Ops::freeNDir(d);
                continue;
            }
            d->fileCount = 1;
            fileFirstBlock(state_, d, media_.HPlusVolStart);
        }
        state_.maxFileID = std::max(state_.maxFileID, r.id);
        ++total;
        index->insert(ItemTypeOrph{r.id, d, 0, 0});
    }
}
