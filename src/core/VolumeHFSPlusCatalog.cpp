// The HFS+ tree scan: the catalog walk that turns every folder and file record into a node
// of the result tree, hung under its parent folder by catalog node ID.
#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "formats/hfsplus/HFSNodeTests.h"
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"

namespace {

using Ops = TreeBuildingOps;

// The counters have one writer, the scan worker, and are only read elsewhere: a plain store
// keeps them whole for the readers without a locked add per entry.
template <typename T> void bump(std::atomic<T>& counter, T by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// A node for a catalog record, with what folders and files share.
NewDir* catalogNode(const HFSPlusCatalogRecord& r, uint16_t type, uint64_t startSectorOffset) {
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

Value figures(const Volume& v, uint64_t barValue) {
    Value d = Value::dictionary();
    d.set(keys::kProgressStatus, "default");
    d.set(keys::kFolders, static_cast<int32_t>(v.folderCount.load()));
    d.set(keys::kFiles, static_cast<int32_t>(v.fileCount.load()));
    d.set(keys::kEntriesFound, static_cast<int32_t>(v.entryCount.load()));
    d.set(keys::kData, v.dataSize.load());
    d.set(keys::kBarDoubleValue, barValue);
    return d;
}

} // namespace

// The walk's working arrays live in the Volume; a walker borrows them for one step.
class Volume::CatalogWalkScope {
public:
    explicit CatalogWalkScope(Volume& v) : v_(v), walk(v) {
        walk.leafRecords = v.leafRecords;
        walk.catTreeDepth = v.catTreeDepth;
        walk.stopped = [&v] { return v.stopTreeThread() != 0; };
        walk.leafNodePointerArray = std::move(v.leafNodePointerArray);
        walk.leafNodePointerTotalArray = std::move(v.leafNodePointerTotalArray);
        walk.level2IndexNodeHasProblems = v.level2IndexNodeHasProblems != 0;
    }
    ~CatalogWalkScope() {
        v_.leafNodePointerArray = std::move(walk.leafNodePointerArray);
        v_.leafNodePointerTotalArray = std::move(walk.leafNodePointerTotalArray);
        v_.level2IndexNodeHasProblems = walk.level2IndexNodeHasProblems ? 1 : 0;
    }

private:
    Volume& v_;

public:
    HFSPlusCatalogWalk walk;
};

void Volume::enumerateLevel2IndexNodes() {
    CatalogWalkScope(*this).walk.enumerateLevel2IndexNodes();
}

void Volume::searchForLevel2IndexNodes() {
    CatalogWalkScope(*this).walk.searchForLevel2IndexNodes();
}

void Volume::searchForLeafNodes() {
    CatalogWalkScope(*this).walk.searchForLeafNodes();
}

bool Volume::verifyLeafNodeDesc(const BTNodeDescriptor_& descriptor) {
    return isLeafNode(descriptor);
}

bool Volume::makeTree() {
    // The tree-scan entry has made Root already (and indexed it under 2); a second Root would
    // stay out of the index, and every entry would hang under the first while this one stayed
    // empty. So an existing Root is kept.
    if (!dirRoot)
        createRoot();
    app::setUpTimer();
    readFilesAndFolders();
    app::invalidateTimer();
    return true;
}

void Volume::addCatalogFolder(const HFSPlusCatalogRecord& r, NewDir* parent) {
    // An orphan's ID can be filed once; a second record with it stays out (and is not counted).
    if (!parent && btreeOrph->retrieveKeyField(r.id))
        return;
    NewDir* d = catalogNode(r, kFolderType, blocksStartsAtSector);
    d->childBTree = btree.get();
    maxFileID = std::max(maxFileID, r.id);
    bump(folderCount);
    bump(entryCount);
    if (NewDir* p = parent) {
        Ops::setPathName(Ops::pathNameOfDir(p) + u"/" + Ops::fileNameOfDir(p), d);
        d->pndirPointer = p;
        for (NewDir* a = p; a; a = a->pndirPointer)
            ++a->childrenCount;
        Ops::addChildUpdateBTree(d, p);
    } else {
        ++orphEntriesTotal;
        btreeOrph->insert(ItemTypeOrph{r.id, d, 0, 0});
    }
}

void Volume::addCatalogFile(const HFSPlusCatalogRecord& r, NewDir* parent) {
    if (!parent && btreeOrph->retrieveKeyField(r.id))
        return;
    NewDir* d = catalogNode(r, kFileType, blocksStartsAtSector);
    maxFileID = std::max(maxFileID, r.id);
    d->fileSize = r.dataFork.logicalSize;
    d->sectorsPerBlock = static_cast<uint16_t>(blockSize());

    // The fork's own extents, then (when all eight are used and fall short) the overflow file.
    const uint64_t total = r.dataFork.totalBlocks;
    uint64_t sum = 0;
    size_t used = 0;
    for (const auto& [start, count] : r.dataFork.extents) {
        if (start == 0)
            break;
        Ops::addDataExtStartBlock(start, count, d);
        sum += count;
        ++used;
    }
    bool whole = false;
    if (used == 0) {
        whole = total == 0;
    } else if (used < r.dataFork.extents.size()) {
        whole = sum == total;
    } else if (sum >= total) {
        whole = true;
    } else if (auto more = extentsForID(r.id, 0, static_cast<uint32_t>(sum), static_cast<uint32_t>(total))) {
        for (const Extent& e : *more) {
            Ops::addDataExtStartBlock(e.startBlock, static_cast<uint32_t>(e.blockCount), d);
            sum += e.blockCount;
        }
        whole = sum == total;
    }
    if (!whole) {
        Ops::freeNDir(d);
        return;
    }

    d->fileCount = 1;
    bump(fileCount);
    bump(entryCount);
    if (d->extentList)
        btreeFirstFileBlock->insert(ItemTypeUInt32{d->extentList->startBlock, 0});
    if (NewDir* p = parent) {
        d->pndirPointer = p;
        bump(dataSize, r.dataFork.logicalSize);
        for (NewDir* a = p; a; a = a->pndirPointer) {
            ++a->childrenCount;
            a->fileSize += d->fileSize;
            ++a->fileCount;
        }
        Ops::addChild(d, p);
    } else {
        bump(dataSize, r.dataFork.logicalSize + r.resourceFork.logicalSize);
        ++orphEntriesTotal;
        btreeOrph->insert(ItemTypeOrph{r.id, d, 0, 0});
    }
}

bool Volume::readFilesAndFolders() {
    Value opening = Value::dictionary();
    opening.set(keys::kProgressStatus, "default");
    opening.set(keys::kProgressType, 1);
    opening.set(keys::kBarMaxValue, leafRecords);
    app::updateProgress(opening);
    Value time = Value::dictionary();
    time.set(keys::kTimeRemaining, "");
    app::updateProgress(time);

    if (!btree)
        btree = std::make_unique<BTreeTableClass>();
    if (!btreeOrph)
        btreeOrph = std::make_unique<BTreeTableClassOrph>();
    if (!btreeFirstFileBlock)
        btreeFirstFileBlock = std::make_unique<BTreeTableClassUInt32>();
    if (!btreeForUsedCatNodeSector)
        btreeForUsedCatNodeSector = std::make_unique<BTreeTableClassUInt32>();

    const int32_t bps = u32BytesInSector();
    if (firstLeafNode != 0 && catNodeSize > 0 && bps > 0 && blockSize() > 0) {
        const devio::DevicePass pass(cPath());
        const auto start = std::chrono::steady_clock::now();
        const HFSPlusCatalogRecord::Geometry geometry{
            static_cast<uint32_t>(bps), static_cast<uint64_t>(bps) * static_cast<uint64_t>(blockSize()),
            sizeInSect() * static_cast<uint64_t>(bps)};
        // Records come sorted by parent, so the last parent found mostly serves the next one.
        // (A node once indexed under an ID stays the one found for it.)
        uint32_t lastParentID = 0;
        NewDir* lastParent = nullptr;
        auto parentOf = [&](uint32_t id) -> NewDir* {
            if (lastParent && id == lastParentID)
                return lastParent;
            ItemType* item = btree->retrieveKeyField(id);
            if (!item || !item->dir)
                return nullptr;
            lastParentID = id;
            return lastParent = item->dir;
        };
        CatalogWalkScope scope(*this);
        scope.walk.readFilesAndFolders(
            geometry,
            [&](const HFSPlusCatalogRecord& r, uint32_t recordsRead) {
                if (r.recordType == HFSPlusCatalogRecord::kFolder)
                    addCatalogFolder(r, parentOf(r.parentID));
                else
                    addCatalogFile(r, parentOf(r.parentID));
                if (recordsRead == 0 || timerFireMethodCanRun())
                    return;
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double left = std::max(0.0, 2.0 * leafRecords - recordsRead);
                Value update = figures(*this, entryCount.load());
                update.set(keys::kTimeRemaining,
                           DMedia::getTimeFormStringForInterval(elapsed * left / recordsRead));
                offerProgress(update);
            },
            [&](uint64_t sector) {
                if (btreeForUsedCatNodeSector->retrieveKeyField(sector))
                    return false;
                btreeForUsedCatNodeSector->insert(ItemTypeUInt32{sector, 0});
                return true;
            });
    }
    app::updateProgress(figures(*this, leafRecords));
    return true;
}

void Volume::startMakingTreeHFS() {
    advScanEntriesCanBePutIntoOrphanEntryArray = 0;
    aborting = 0;
    startPreventingSleep();
    const bool headerFound = initializeVIB();
    bool filesSound = false;
    if (headerFound) {
        advScanEntriesCanBePutIntoOrphanEntryArray = 1;
        filesSound = checkCatalogAndExtentsFile();
    }
    if (headerFound && filesSound) {
        level2IndexNodeHasProblems = 0;
        if (catTreeDepth >= 2) {
            enumerateLevel2IndexNodes();
            if (leafNodePointerArray.empty() || level2IndexNodeHasProblems)
                searchForLevel2IndexNodes();
        }
        if (level2IndexNodeHasProblems)
            searchForLeafNodes();
        if (firstLeafNode != 0 && catNodeSize != 0) {
            makeTree();
            if (orphEntriesTotal != 0) {
                processOrphanEntriesWithIncrement(0, 0);
                app::invalidateTimer();
            }
        }
    } else {
        if (headerFound)
            getCatalogExtFromVIB();
        if (treeScanMode == 1) {
            // The advanced sweep reads the volume in blocks of 8 sectors when its header is lost.
            setBlockSize(8);
        } else {
            aborting = 1;
            app::runAlertPanel(
                {"!Can not process",
                 "Key data structures not found. Please try Advance Scan for tree on the desired volume.",
                 "OK",
                 {},
                 {},
                 {}});
            app::destroyVolumeAndBackToPartList();
        }
    }
    stopPreventingSleep();
}
