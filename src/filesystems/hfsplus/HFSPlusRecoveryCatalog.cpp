// The HFS+ catalog walk of the pass: every folder and file record becomes a node of the result
// tree, hung under its parent folder by catalog node ID, or filed as an orphan.
#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusOverflowRecord.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

using Ops = TreeBuildingOps;

Value figures(const FileSystemPassState& s, uint64_t barValue) {
    Value d = Value::dictionary();
    d.set(keys::kProgressStatus, "default");
    d.set(keys::kFolders, static_cast<int32_t>(s.folderCount));
    d.set(keys::kFiles, static_cast<int32_t>(s.fileCount));
    d.set(keys::kEntriesFound, static_cast<int32_t>(s.entryCount));
    d.set(keys::kData, s.dataSize);
    d.set(keys::kBarDoubleValue, barValue);
    return d;
}

} // namespace

// A node for a catalog record, with what folders and files share.
NewDir* HFSPlusRecovery::catalogNode(const HFSPlusCatalogRecord& r, uint16_t type, uint64_t startSectorOffset) {
    NewDir* d = newNDir();
    d->startSectorOffset = startSectorOffset;
    d->fileType = type;
    d->parentID = r.parentID;
    d->createDate = r.createDate;
    d->modDate = r.contentModDate;
    d->nodeID = r.id;
    Ops::setFileName(r.name, d);
    return d;
}

bool HFSPlusRecovery::catalogGeometry(HFSPlusCatalogRecord::Geometry& out) const {
    const int32_t bps = media_.u32BytesInSector();
    if (bps <= 0 || media_.blockSize() <= 0)
        return false;
    const uint64_t b = static_cast<uint64_t>(bps);
    out = {static_cast<uint32_t>(bps), b * static_cast<uint64_t>(media_.blockSize()),
           media_.sizeInSect() > UINT64_MAX / b ? UINT64_MAX : media_.sizeInSect() * b};
    return true;
}

bool HFSPlusRecovery::makeTree() {
    hfs_.catalogWalked = true;
    // The tree-scan entry has made Root already (and indexed it under 2); a second Root would
    // stay out of the index, and every entry would hang under the first while this one stayed
    // empty. So an existing Root is kept.
    if (!state_.dirRoot)
        state_.dirRoot = newRootNDir(state_.btree, state_.blocksStartsAtSector);
    app::setUpTimer();
    readFilesAndFolders();
    app::invalidateTimer();
    return true;
}

void HFSPlusRecovery::addCatalogFolder(const HFSPlusCatalogRecord& r, NewDir* parent) {
    // An orphan's ID can be filed once; a second record with it stays out (and is not counted).
    if (!parent && (!state_.btreeOrph || state_.btreeOrph->retrieveKeyField(r.id)))
        return;
    NewDir* d = catalogNode(r, kFolderType, state_.blocksStartsAtSector);
    d->childBTree = state_.btree;
    state_.maxFileID = std::max(state_.maxFileID, r.id);
    ++state_.folderCount;
    ++state_.entryCount;
    if (NewDir* p = parent) {
        Ops::setPathName(Ops::pathNameOfDir(p) + u"/" + Ops::fileNameOfDir(p), d);
        d->pndirPointer = p;
        addToFolderSums(p, 0, 0, 1);
        Ops::addChildUpdateBTree(d, p);
    } else {
        ++hfs_.orphEntriesTotal;
        state_.btreeOrph->insert(ItemTypeOrph{r.id, d, 0, 0});
    }
}

bool HFSPlusRecovery::addFileExtents(NewDir* d, const HFSPlusCatalogRecord& r) {
    // The fork's own extents, then (when all eight are used and fall short) the overflow file.
    // Counted as the record gives them; every extent goes into the tree cut to the volume.
    const uint64_t total = r.dataFork.totalBlocks;
    const uint64_t blocks = volumeBlocks();
    bool whole = true;
    uint64_t sum = 0;
    size_t used = 0;
    for (const auto& [start, count] : r.dataFork.extents) {
        if (start == 0)
            break;
        whole &= addExtentInsideVolume(d, start, count, blocks);
        sum += count;
        ++used;
    }
    bool adds = false;
    if (used == 0) {
        adds = total == 0;
    } else if (used < r.dataFork.extents.size()) {
        adds = sum == total;
    } else if (sum >= total) {
        adds = true;
    } else if (auto more = extentsForID(r.id, HFSPlusOverflowRecord::kDataFork, static_cast<uint32_t>(sum),
                                        static_cast<uint32_t>(total))) {
        for (const Extent& e : *more) {
            whole &= addExtentInsideVolume(d, e.startBlock, e.blockCount, blocks);
            sum += e.blockCount;
        }
        adds = sum == total;
    }
    if (adds && !whole)
        ++state_.incompleteFiles;
    return adds;
}

void HFSPlusRecovery::addCatalogFile(const HFSPlusCatalogRecord& r, NewDir* parent) {
    if (!parent && (!state_.btreeOrph || state_.btreeOrph->retrieveKeyField(r.id)))
        return;
    NewDir* d = catalogNode(r, kFileType, state_.blocksStartsAtSector);
    state_.maxFileID = std::max(state_.maxFileID, r.id);
    d->fileSize = r.dataFork.logicalSize;
    d->sectorsPerBlock = static_cast<uint16_t>(media_.blockSize());
    if (!addFileExtents(d, r)) {
        Ops::freeNDir(d);
        return;
    }

    d->fileCount = 1;
    ++state_.fileCount;
    ++state_.entryCount;
    fileFirstBlock(state_, d, media_.HPlusVolStart);
    if (NewDir* p = parent) {
        d->pndirPointer = p;
        addCapped(state_.dataSize, r.dataFork.logicalSize);
        addToFolderSums(p, d->fileSize, 1, 1);
        Ops::addChild(d, p);
    } else {
        addCapped(state_.dataSize, saturatingAdd(r.dataFork.logicalSize, r.resourceFork.logicalSize));
        ++hfs_.orphEntriesTotal;
        state_.btreeOrph->insert(ItemTypeOrph{r.id, d, 0, 0});
    }
}

bool HFSPlusRecovery::readFilesAndFolders() {
    openLeafRecordPass();

    HFSPlusCatalogRecord::Geometry geometry;
    if (media_.firstLeafNode != 0 && media_.catNodeSize > 0 && catalogGeometry(geometry) && state_.btree) {
        const devio::DevicePass pass(media_.cPath());
        const auto start = std::chrono::steady_clock::now();
        // Records come sorted by parent, so the last parent found mostly serves the next one.
        // (A node once indexed under an ID stays the one found for it.)
        uint32_t lastParentID = 0;
        NewDir* lastParent = nullptr;
        auto parentOf = [&](uint32_t id) -> NewDir* {
            if (lastParent && id == lastParentID)
                return lastParent;
            ItemType* item = state_.btree->retrieveKeyField(id);
            if (!item || !item->dir)
                return nullptr;
            lastParentID = id;
            return lastParent = item->dir;
        };
        const uint32_t cutBefore = state_.incompleteFiles;
        walk().readFilesAndFolders(
            geometry,
            [&](const HFSPlusCatalogRecord& r, uint32_t recordsRead) {
                if (r.recordType == HFSPlusCatalogRecord::kFolder)
                    addCatalogFolder(r, parentOf(r.parentID));
                else
                    addCatalogFile(r, parentOf(r.parentID));
                if (recordsRead == 0 || media_.timerFireMethodCanRun())
                    return;
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double left = std::max(0.0, 2.0 * hfs_.leafRecords - recordsRead);
                Value update = figures(state_, state_.entryCount);
                update.set(keys::kTimeRemaining, DMedia::getTimeFormStringForInterval(elapsed * left / recordsRead));
                media_.offerProgress(update);
            },
            [this](uint64_t sector) { return firstVisitOfLeaf(sector); });
        if (state_.incompleteFiles != cutBefore)
            logging::logf("HFS+: %u files reach past the volume's end, cut to it", state_.incompleteFiles - cutBefore);
    }
    app::updateProgress(figures(state_, hfs_.leafRecords));
    return true;
}
