// The deleted-file scan: old copies of catalog leaves in the journal still hold the records of
// entries since removed from the live catalog.
#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"
#include "filesystems/hfsplus/HFSPlusFragmentSweep.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusLeafFragment.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

using Ops = TreeBuildingOps;

// Builds an update with every count at zero and only the bar moved, because the pass that posts it
// indexes live files, which must not show up as found entries.
Value zeroFigures(uint64_t barValue) {
    Value d = Value::dictionary();
    d.set(keys::kProgressStatus, "default");
    d.set(keys::kFolders, 0);
    d.set(keys::kFiles, 0);
    d.set(keys::kEntriesFound, 0);
    d.set(keys::kData, uint64_t{0});
    d.set(keys::kBarDoubleValue, barValue);
    return d;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

void HFSPlusRecovery::startMakingTreeDeletedFileScan() {
    if (media_.catNodeSize > 0 && media_.blockSize() > 0)
        findLeafNodes();
    // Tested only after findLeafNodes has run, as readCatalog does: with no first leaf or no node
    // size there is nothing to walk and no live index is built.
    if (media_.firstLeafNode != 0 && media_.catNodeSize != 0)
        makeTreeDeletedFileScan();
}

bool HFSPlusRecovery::makeTreeDeletedFileScan() {
    app::setUpTimer();
    readFilesAndFoldersDeletedFileScan();
    app::invalidateTimer();
    return true;
}

// Fills state_.btreeNormalScan with the live catalog's files, keyed by ID, so that
// processCatFragForDeletedFiles can later tell a live file from a removed one. Without an index, a
// first leaf or usable geometry the walk is passed over, and the result is still true.
bool HFSPlusRecovery::readFilesAndFoldersDeletedFileScan() {
    // Must come before the walk: it creates the table of visited leaf sectors that
    // firstVisitOfLeaf dereferences without a test.
    openLeafRecordPass();
    HFSPlusCatalogRecord::Geometry geometry;
    BTreeTableClass* live = state_.btreeNormalScan;
    if (live && media_.firstLeafNode != 0 && media_.catNodeSize > 0 && catalogGeometry(geometry)) {
        const devio::DevicePass pass(media_.cPath());
        const auto start = std::chrono::steady_clock::now();
        // The index holds live files only: nothing here counts in the Volume's figures.
        const uint32_t incompleteBefore = state_.incompleteFiles;
        walk().readFilesAndFolders(
            geometry,
            [&](const HFSPlusCatalogRecord& r, uint32_t recordsRead) {
                // Folders are not indexed, and the first record seen for an ID wins; a later one
                // is ignored.
                if (r.recordType == HFSPlusCatalogRecord::kFile && !live->retrieveKeyField(r.id)) {
                    NewDir* d = catalogNode(r, kFileType, state_.blocksStartsAtSector);
                    state_.maxFileID = std::max(state_.maxFileID, r.id);
                    d->fileSize = r.dataFork.logicalSize;
                    d->sectorsPerBlock = static_cast<uint16_t>(media_.blockSize());
                    if (addFileExtents(d, r)) {
                        d->fileCount = 1;
                        live->insert(ItemType{r.id, d});
                    } else {
                        // A node that was not inserted has no other owner, so it is released here.
                        Ops::freeNDir(d);
                    }
                }
                // The zero test also protects the division by recordsRead below.
                if (recordsRead == 0 || media_.timerFireMethodCanRun())
                    return;
                // leafRecords is half the header's count, so it is doubled again. With leafRecords
                // 500 and 250 records read in 10 s, 750 are left and the estimate is 10 * 750 /
                // 250 = 30 s. The floor of 0 covers a catalog with more records than its header
                // states.
                const double left = std::max(0.0, 2.0 * hfs_.leafRecords - recordsRead);
                Value update = zeroFigures(recordsRead);
                update.set(keys::kTimeRemaining,
                           DMedia::getTimeFormStringForInterval(secondsSince(start) * left / recordsRead));
                media_.offerProgress(update);
            },
            [this](uint64_t sector) { return firstVisitOfLeaf(sector); });
        state_.incompleteFiles = incompleteBefore;
    }
    // Sets the bar to its maximum however the walk ended, even if it never began.
    app::updateProgress(zeroFigures(hfs_.leafRecords));
    return true;
}

// Turns the journal's byte offset and size into device sectors, cut off at the volume's end. With
// 512-byte sectors, HPlusVolStart 40 and journalStart 1048576, first is 40 + 2048 = 2088; a
// journal of 16384 sectors in a volume ending at sector 10000 is cut to 7912. A size of zero, as
// set for a volume with no journal, gives false.
bool HFSPlusRecovery::journalRange(uint64_t& first, uint64_t& count) const {
    const int32_t bps = media_.u32BytesInSector();
    if (bps <= 0)
        return false;
    const uint64_t b = static_cast<uint64_t>(bps);
    // The journal lies inside the volume, or the figures are not a journal's.
    const uint64_t volumeEnd = saturatingAdd(hfs_.volumeStart, media_.sizeInSect());
    // Counted from HPlusVolStart, which lies beyond volumeStart when the volume is embedded in an
    // HFS wrapper, while the end above is that of the partition.
    first = saturatingAdd(media_.HPlusVolStart, hfs_.journalStart / b);
    // Also keeps the unsigned subtraction below from wrapping.
    if (first >= volumeEnd)
        return false;
    count = std::min(hfs_.journalSize / b, volumeEnd - first);
    return count != 0;
}

// Sweeps the journal for catalog leaves and passes each to processCatFragForDeletedFiles. The
// figures start from zero here because fileFoundEntry adds to them entry by entry. The live index
// should be filled beforehand, or live files cannot be told apart.
void HFSPlusRecovery::searchCatFragsForDeletedFiles() {
    state_.fileCount = 0;
    state_.folderCount = 0;
    state_.entryCount = 0;
    state_.dataSize = 0;
    uint64_t first = 0, count = 0;
    const bool journal = journalRange(first, count);
    openSectorSweep("default", count);
    app::setUpTimer();
    const int32_t nodeSectors = media_.catNodeSize;
    // Without a node size or a block size no candidate can be read or its files tested.
    if (!journal || nodeSectors <= 0 || media_.blockSize() <= 0 || !state_.btree)
        return;

    const auto start = std::chrono::steady_clock::now();
    std::string remaining;
    HFSPlusFragmentSweep sweep(media_, [this] { return state_.stopped(); });
    uint64_t nodes = 0;
    sweep.run(
        first, count,
        [&](uint64_t piece, uint64_t pieces) {
            const double done = static_cast<double>(piece);
            // Pieces are numbered from 1, so the divisor is not zero: piece 4 of 16 after 6 s
            // gives 6 * 12 / 4 = 18 s. It is worked out before the timer test because
            // processCatFragForDeletedFiles posts the same text.
            remaining = DMedia::getTimeFormStringForInterval(secondsSince(start) * (pieces - done) / done);
            if (media_.timerFireMethodCanRun())
                return;
            Value update = Value::dictionary();
            update.set(keys::kProgressStatus, "default");
            update.set(keys::kBarDoubleValue, (piece - 1) * sweep.pieceSectors());
            update.set(keys::kTimeRemaining, remaining);
            media_.offerProgress(update);
        },
        [&](uint64_t sector, std::span<const uint8_t> bytes) -> uint64_t {
            // A node is recognised by its last sector and then read backwards from there. With
            // 16-sector nodes a hit at sector 2103 means a node starting at 2088; if the journal
            // starts at 2088, a hit at 2100 is dropped.
            if (!hfsfragment::endsCatalogNode(bytes))
                return 0;
            // A copy starting before the journal is no copy the journal holds.
            const uint64_t back = static_cast<uint64_t>(nodeSectors) - 1;
            if (sector - first < back)
                return 0;
            const uint64_t s = sector - back;
            // The span points into the sweep's node buffer and is overwritten by the next read, so
            // the node must be processed before this callback returns.
            const std::span<const uint8_t> node = sweep.read(s, static_cast<uint32_t>(nodeSectors));
            if (!hfsfragment::isCatalogLeafDescriptor(node))
                return 0;
            ++nodes;
            processCatFragForDeletedFiles(s, node, remaining);
            // The node lies behind this sector, so there is nothing ahead to pass over.
            return 0;
        });
    logging::logf("HFS+ journal: %llu catalog leaf copies, %u deleted entries", static_cast<unsigned long long>(nodes),
                  static_cast<unsigned>(state_.entryCount));
}

void HFSPlusRecovery::processCatFragForDeletedFiles(uint64_t, std::span<const uint8_t> node,
                                                    const std::string& timeRemaining) {
    Value opening = Value::dictionary();
    opening.set(keys::kProgressStatus, "default");
    if (!timeRemaining.empty())
        opening.set(keys::kTimeRemaining, timeRemaining);
    app::updateProgress(opening);

    HFSPlusCatalogRecord::Geometry g;
    // A B-tree node opens with a 14-byte descriptor whose bytes 10 and 11 hold the record count; a
    // shorter span counts as having no records.
    const uint16_t records = node.size() >= 14 ? loadBE16(node.data() + 10) : 0;
    if (catalogGeometry(g)) {
        const hfsfragment::Geometry fg{g.bytesPerSector, g.bytesPerBlock, g.volumeBytes};
        const uint64_t blocks = volumeBlocks();
        HFSPlusCatalogRecord r;
        for (uint16_t i = 0; i < records && !state_.stopped(); ++i) {
            const auto outcome = hfsfragment::readCatalogRecord(node, i, hfsfragment::Rules::DeletedFiles, fg, r);
            if (outcome == hfsfragment::Outcome::End)
                break;
            if (outcome == hfsfragment::Outcome::Skip)
                continue;
            // An entry already in the tree (Root, or found in an earlier copy) is not added again.
            if (state_.btree->retrieveKeyField(r.id))
                continue;
            if (r.recordType == HFSPlusCatalogRecord::kFolder) {
                NewDir* d = catalogNode(r, kFolderType, state_.blocksStartsAtSector);
                d->deleted = 1;
                state_.maxFileID = std::max(state_.maxFileID, r.id);
                // fileFoundEntry takes over the node and may free it, so d must not be used
                // afterwards.
                fileFoundEntry(d, state_.btreeOrph, hfs_.orphEntriesTotal);
                continue;
            }
            // Empty files are not offered.
            const auto& [firstStart, firstCount] = r.dataFork.extents[0];
            if (r.dataFork.logicalSize == 0 || r.dataFork.totalBlocks == 0 || firstStart == 0 || firstCount == 0)
                continue;
            // The live file itself, as the live catalog has it.
            if (state_.btreeNormalScan)
                if (ItemType* live = state_.btreeNormalScan->retrieveKeyField(r.id))
                    if (live->dir && live->dir->fileSize == r.dataFork.logicalSize &&
                        Ops::fileNameOfDir(live->dir) == r.name)
                        continue;
            NewDir* d = catalogNode(r, kFileType, state_.blocksStartsAtSector);
            d->fileSize = r.dataFork.logicalSize;
            d->sectorsPerBlock = static_cast<uint16_t>(media_.blockSize());
            d->deleted = 1;
            d->fileCount = 1;
            state_.maxFileID = std::max(state_.maxFileID, r.id);
            // Further extents may come from the journal's overflow copies (searchJournalForExtraExtents).
            for (const auto& [start, blockCount] : r.dataFork.extents) {
                if (start == 0)
                    break;
                addExtentInsideVolume(d, start, blockCount, blocks);
            }
            fileFoundEntry(d, state_.btreeOrph, hfs_.orphEntriesTotal);
        }
    }

    Value closing = Value::dictionary();
    if (!timeRemaining.empty())
        closing.set(keys::kTimeRemaining, timeRemaining);
    closing.set(keys::kProgressStatus, "default");
    closing.set(keys::kFolders, static_cast<int32_t>(state_.folderCount));
    closing.set(keys::kFiles, static_cast<int32_t>(state_.fileCount));
    closing.set(keys::kEntriesFound, static_cast<int32_t>(state_.entryCount));
    closing.set(keys::kData, state_.dataSize);
    app::updateProgress(closing);
}

// Takes ownership of d: hangs it under its parent if the tree already holds that folder, else
// files it in index and raises total, else frees it. The parent is looked up once, so an entry met
// before its folder becomes an orphan.
void HFSPlusRecovery::fileFoundEntry(NewDir* d, BTreeTableClassOrph* index, uint32_t& total) {
    const bool file = d->fileType == kFileType;
    ItemType* parentItem = state_.btree->retrieveKeyField(d->parentID);
    NewDir* parent = parentItem ? parentItem->dir : nullptr;
    // An orphan's ID is filed once: the journal may hold many copies of one node.
    if (!parent && (!index || index->retrieveKeyField(d->nodeID))) {
        Ops::freeNDir(d);
        return;
    }
    ++state_.entryCount;
    if (file) {
        fileFirstBlock(state_, d, media_.HPlusVolStart);
        ++state_.fileCount;
        addCapped(state_.dataSize, d->fileSize);
    } else {
        ++state_.folderCount;
    }
    if (parent) {
        // A node's path is that of the folder holding it: parent path "/a" and parent name "b"
        // give "/a/b".
        Ops::setPathName(Ops::pathNameOfDir(parent) + u"/" + Ops::fileNameOfDir(parent), d);
        d->pndirPointer = parent;
        d->childBTree = state_.btree;
        addToFolderSums(parent, file ? d->fileSize : 0, file ? 1 : 0, 1);
        Ops::addChildUpdateBTree(d, parent);
        return;
    }
    ++total;
    index->insert(ItemTypeOrph{d->nodeID, d, 0, 0});
}
