/*
 * Builds a scan target from a dictionary, readies its state for a scan, and passes the stop flag
 * and progress figures between threads. The kind of target, decided once from the dictionary, sets
 * the geometry and which indexes exist. A scan runs the reset first and createRoot after it, since
 * Root takes the btree and data start the reset leaves. A resumed scan differs in what that reset
 * keeps.
 */
#include "core/Volume.h"

#include "common/AppController.h"
#include "common/Globals.h"
#include "common/Keys.h"
#include "tree/NewDir.h"

Volume::Volume() = default;

// Releases just the two holder nodes made by initWithDictionary; the tree under dirRoot is left
// alone, and the indexes go with their unique_ptr members.
Volume::~Volume() {
    // The two holders only list nodes that belong to the tree.
    TreeViewingOps::freeOnlyFileTypesNDir(&hfsPlus.advScanFolderArrayNDIR);
    TreeViewingOps::freeOnlyFileTypesNDir(&hfsPlus.advScanFileArrayNDIR);
}

std::unique_ptr<Volume> Volume::initWithDictionary(const Value& dict) {
    using namespace keys;
    const bool isDisk = dict.contains(kWhetherDiskDict);
    const bool hasVolumeKey = !isDisk && dict.contains(kWhetherVolume);
    const bool isMounted = hasVolumeKey && dict[kWhetherVolume].toBool();
    // A dictionary whose volume key is present but false is none of the three kinds: it skips both
    // checks below and gives a Volume with identity texts, holders and orphan indexes but no
    // geometry.
    const bool isPartition = !isDisk && !hasVolumeKey;
    const int64_t bps = dict[kPreferredBlockSize].toInt64();
    // Sizes are counted in sectors: without a sector size there is no target to read.
    if ((isDisk || isMounted || isPartition) && (bps <= 0 || bps > (1 << 24)))
        return nullptr;
    if (isPartition && !dict.contains(kContent))
        return nullptr;

    auto v = std::make_unique<Volume>();
    v->setModel(dict[kDeviceModel].toString());
    v->setSerial(dict[kDeviceSerial].toString());
    v->setRevision(dict[kDeviceRevision].toString());
    if (isDisk || isMounted || isPartition) {
        v->setU32BytesInSector(static_cast<int32_t>(bps));
        // Global, so the Volume built last sets it for the whole process.
        gBytesPerSector.store(static_cast<uint32_t>(bps));
        v->setPath(dict[kPath].toString());
    }
    if (isDisk) {
        v->setSizeInBytes(dict[kSize].toUInt64());
        // Truncates: 1000000 bytes at 512 make 1953 sectors, and the last 64 bytes fall outside
        // the range.
        v->setSizeInSect(v->sizeInBytes() / static_cast<uint64_t>(bps));
        v->totalBlocks = v->sizeInSect();
        v->volumeScanType = 3;
        v->setHPlusVolStart(0);
        // One block is one sector here, in step with totalBlocks being the sector count.
        v->setBlockSize(1);
        v->maxFileID = 9;
        v->btree = std::make_unique<BTreeTableClass>();
    } else if (isMounted) {
        v->volumeName = dict[kVolumeName].toString();
        v->setSizeInSect(dict[kSize].toUInt64() / static_cast<uint64_t>(bps));
        v->volumeScanType = 2;
        v->parentDrivePath = dict[kParentDrivePath].toString();
        v->volumeContent = dict[kContent].toString();
        v->supportsFileSystemRecovery = dict[kSupportFileSystemRecovery].toBool() ? 1 : 0;
        v->setHPlusVolStart(0);
        // The header lies at byte 1024 whatever the sector size: sector 2 of 512 bytes, or
        // inside sector 0 of 4096.
        v->vibAtSector = 1024 / static_cast<uint64_t>(bps);
        v->startSector = 0;
        v->blocksStartsAtSector = 0;
        v->maxFileID = 9;
        v->btree = std::make_unique<BTreeTableClass>();
        v->btreeNormalScan = std::make_unique<BTreeTableClass>();
        v->btreeFirstFileBlock = std::make_unique<BTreeTableClassUInt32>();
    } else if (isPartition) {
        v->volumeName = dict[kVolumeName].toString();
        // Already counted in sectors, unlike the byte sizes of the other two kinds.
        v->setSizeInSect(dict[kVolumeSizeInSectors].toUInt64());
        v->startSector = dict[kVolumeStart].toUInt64();
        v->setHPlusVolStart(*v->startSector);
        v->volumeScanType = dict[kVolumeScanType].toInt32();
        v->vibAtSector = v->volumeScanType == 1 ? dict[kWhetherAlternateSector].toUInt64() : 0;
        v->volumeContent = dict[kContent].toString();
        v->btree = std::make_unique<BTreeTableClass>();
        // A second name for the same table, not an owner: it must be set again whenever btree is
        // replaced.
        v->btreeAdvScan = v->btree.get();
        v->btreeFirstFileBlock = std::make_unique<BTreeTableClassUInt32>();
        v->maxFileID = 0;
        v->catNodeSize = 0;
    }
    // On Linux an APFS container is a partition with its own device: reads go through the
    // volume's own path, never through the whole disk that "Parent Drive Path" names.
    v->setCPath();
    v->hfsPlus.advScanFolderArrayNDIR = newNDir();
    v->hfsPlus.advScanFileArrayNDIR = newNDir();
    v->btreeOrph = std::make_unique<BTreeTableClassOrph>();
    v->btreeOrphAdvScanEntries = std::make_unique<BTreeTableClassOrph>();
    gStopScan.store(false);
    return v;
}

void Volume::resetOrphanCounters() {
    hfsPlus.orphEntryCount = 0;
    hfsPlus.orphEntriesTotal = 0;
    hfsPlus.orphAdvScanEntryCount = 0;
    hfsPlus.orphAdvScanEntriesTotal = 0;
}

void Volume::resetSigArraysAndBtreesAndOthers() {
    extentsExt.clear();
    hfsPlus.allocationExt.clear();
    catalogExt.clear();
    stopTreeThread_.store(0, std::memory_order_release);
    scanInfoSaved = 0;
    previewWarningShown = 0;
    openedScanInfo = 0;
    catNodeSize = 0;
    rtfdArray.clear();
    // Done for a resume too, unlike the file and folder counters, because the orphan indexes are
    // made anew there.
    resetOrphanCounters();
    dataUpdate_ = Value::dictionary();
    if (!autoCrashRecovery) {
        sigArray.clear();
        btreeSigArray.reset(); // regrouped from sigArray by the carving setup
        mp3DoneArray.clear();
        mpgDoneArray.clear();
        entryCount = 0;
        folderCount = 0;
        fileCount = 0;
        dataSize = 0;
        // Also replaces the 0 a partition starts with. A resume keeps its restored value, so new
        // IDs carry on after those already given out.
        maxFileID = 9;
        blocksStartsAtSector = 0;
        resumedAt.reset();
        resumePreviousFormat = 0;
    } else {
        // The counters, maxFileID, blocksStartsAtSector and the done arrays restored from the
        // auto-recovery file stay, so the resumed scan continues them.
        lookForRtfAttachments = 0;
        // The old table dies in this assignment, so btreeAdvScan dangles until the next line
        // points it at the new one.
        btree = std::make_unique<BTreeTableClass>();
        btreeAdvScan = btree.get();
        btreeNormalScan = std::make_unique<BTreeTableClass>();
        btreeOrph = std::make_unique<BTreeTableClassOrph>();
        btreeOrphAdvScanEntries = std::make_unique<BTreeTableClassOrph>();
    }
    // Twin of the stopTreeThread_ cleared above; still raised from an earlier stop, it would end
    // the new scan as soon as a pass polled it.
    gStopScan.store(false);
    dirFirstSigFound = nullptr;
}

// Any nonzero value raises the global flag as well, so code polling either one sees the stop; 0
// lowers both.
void Volume::setStopTreeThread(uint8_t value) {
    stopTreeThread_.store(value, std::memory_order_release);
    gStopScan.store(value != 0, std::memory_order_release);
}

void Volume::setRawSearchStart(float start, float end) {
    startPos = start;
    endPos = end;
}

NewDir* Volume::createRoot() {
    if (!btree)
        btree = std::make_unique<BTreeTableClass>();
    // Root takes blocksStartsAtSector as it stands now, so the data start must be set or restored
    // before this call.
    dirRoot = newRootNDir(btree.get(), blocksStartsAtSector);
    return dirRoot;
}

void Volume::myTimerFireMethod() {
    if (!timerFireMethodCanRun())
        return;
    app::updateProgress(dataUpdate_, true);
    // Lowered only after the figures are shown: while the flag is up, ScanProgress::report drops
    // its figures, so it offers no new ones during the update. Until it is lowered, no later
    // report gets through.
    setTimerFireMethodCanRunAlt(Value(false));
}
