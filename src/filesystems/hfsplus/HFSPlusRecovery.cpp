// The HFS+ pass: its sequence of steps, and where the volume's own structures lie.
#include "filesystems/hfsplus/HFSPlusRecovery.h"

#include <algorithm>
#include <memory>

#include "common/AppController.h"
#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"
#include "tree/NewDir.h"

namespace {

// An advanced scan without the volume's geometry takes blocks of this many bytes.
constexpr int32_t kSweepBlockBytes = 4096;
constexpr uint64_t kHeaderOffset = 1024; // bytes from a volume's start, or before its end

} // namespace

HFSPlusRecovery::HFSPlusRecovery(DMedia& media, FileSystemPassState& state, HFSPlusPassState& hfs)
    : media_(media), state_(state), hfs_(hfs) {}

HFSPlusRecovery::~HFSPlusRecovery() = default;

HFSPlusCatalogWalk HFSPlusRecovery::walk() {
    return HFSPlusCatalogWalk(media_, hfs_, [this] { return state_.stopped(); });
}

HFSPlusRecovery::TreeScanResult HFSPlusRecovery::startMakingTreeHFS() {
    if (findKeyStructures()) {
        readCatalog();
        return TreeScanResult::Listed;
    }
    if (!hfs_.advancedScan)
        return TreeScanResult::KeyStructuresMissing;
    // A header that was read gives the real block size; only without one is it guessed (8
    // sectors of 512 bytes, one sector of 4096).
    const int32_t bps = media_.u32BytesInSector();
    if (!hfs_.advScanEntriesCanBePutIntoOrphanEntryArray || media_.blockSize() <= 0)
        media_.setBlockSize(bps > 0 ? std::max<int32_t>(1, kSweepBlockBytes / bps) : 0);
    return TreeScanResult::LeftToAdvancedSweep;
}

bool HFSPlusRecovery::findKeyStructures() {
    hfs_.advScanEntriesCanBePutIntoOrphanEntryArray = 0;
    hfs_.catalogWalked = false;
    if (!initializeVIB())
        return false;
    hfs_.advScanEntriesCanBePutIntoOrphanEntryArray = 1;
    if (checkCatalogAndExtentsFile())
        return true;
    getCatalogExtFromVIB();
    return false;
}

void HFSPlusRecovery::findLeafNodes() {
    walk().findLeafNodes();
}

void HFSPlusRecovery::readCatalog() {
    findLeafNodes();
    if (media_.firstLeafNode == 0 || media_.catNodeSize == 0)
        return;
    makeTree();
    if (hfs_.orphEntriesTotal != 0) {
        processOrphanEntriesWithIncrement(0, 0);
        app::invalidateTimer();
    }
}

bool HFSPlusRecovery::initializeVIB() {
    const int32_t bps = media_.u32BytesInSector();
    if (bps <= 0)
        return false;
    const uint64_t b = static_cast<uint64_t>(bps);
    const uint64_t base = hfs_.volumeStart;
    auto accept = [&] { return isHFSPlusSignature(media_.vib.signature) && media_.takeHFSPlusBlockSize(); };

    // An HFS wrapper: the embedded volume's header, then its alternate.
    auto wrapper = [&] {
        const auto offset = embeddedVolumeOffset(media_.mdb);
        if (!isHFSPlusSignature(media_.mdb.drEmbedSigWord) || !offset || *offset % b != 0)
            return false;
        const uint64_t length = embeddedVolumeLength(media_.mdb);
        media_.setHPlusVolStart(saturatingAdd(base, *offset / b));
        if (!isHFSPlusSignature(media_.readVolumeHeaderAt(media_.HPlusVolStart, kHeaderOffset)))
            media_.readVolumeHeaderAt(media_.HPlusVolStart, length >= kHeaderOffset ? length - kHeaderOffset : 0);
        return accept();
    };

    // Byte 1024 of the volume lies at sector q, byte r. A header sector already known is read
    // directly: the main header's, or an alternate one (found by the lost-volume scan), which
    // lies 1024 bytes before the end of a volume of whole sectors.
    const uint64_t q = kHeaderOffset / b, r = kHeaderOffset % b;
    const uint64_t mainSector = saturatingAdd(base, q);
    const bool knownAlternate = hfs_.vibAtSector != 0 && hfs_.vibAtSector != mainSector;
    const uint64_t from = knownAlternate ? hfs_.vibAtSector : mainSector;
    const uint64_t byte = knownAlternate ? (b - r) % b : r;
    const uint16_t first = media_.readMasterDirectoryBlockAt(from, byte);
    if (isHFSPlusSignature(first)) {
        media_.setHPlusVolStart(base);
        media_.readVolumeHeaderAt(from, byte);
        return accept();
    }
    if (first == kHFSSigWord)
        return wrapper();
    // The alternate place, 1024 bytes before the volume's end (sector by sector, so that no
    // size in bytes is formed that 64 bits cannot hold).
    const uint64_t back = (kHeaderOffset + b - 1) / b; // sectors from the end that hold it
    const uint64_t sectors = media_.sizeInSect();
    const uint64_t alternateSector = saturatingAdd(base, sectors >= back ? sectors - back : 0);
    const uint64_t alternateByte = sectors >= back ? back * b - kHeaderOffset : 0;
    const uint16_t second = media_.readMasterDirectoryBlockAt(alternateSector, alternateByte);
    media_.setHPlusVolStart(base);
    if (isHFSPlusSignature(second)) {
        media_.readVolumeHeaderAt(alternateSector, alternateByte);
        return accept();
    }
    if (second == kHFSSigWord)
        return wrapper();
    return false;
}

void HFSPlusRecovery::fillVIB() {
    const int32_t bps = media_.u32BytesInSector();
    media_.setBlockSize(0);
    if (bps <= 0)
        return;
    // The volume's own first sector: 0 on a mounted volume, the partition's start on a disk.
    const uint64_t base = hfs_.volumeStart;
    if (media_.readVolumeHeaderAt(base, kHeaderOffset) == kHFSSigWord) {
        media_.readMasterDirectoryBlockAt(base, kHeaderOffset);
        const auto offset = embeddedVolumeOffset(media_.mdb);
        if (isHFSPlusSignature(media_.mdb.drEmbedSigWord) && offset && *offset % static_cast<uint64_t>(bps) == 0) {
            media_.setHPlusVolStart(saturatingAdd(base, *offset / static_cast<uint64_t>(bps)));
            media_.readVolumeHeaderAt(media_.HPlusVolStart, kHeaderOffset);
        }
    } else {
        media_.setHPlusVolStart(base);
    }
    media_.takeHFSPlusBlockSize();
}

namespace {

void clearTimeRemaining() {
    Value time = Value::dictionary();
    time.set(keys::kTimeRemaining, "");
    app::updateProgress(time);
}

} // namespace

void HFSPlusRecovery::openLeafRecordPass() {
    Value opening = Value::dictionary();
    opening.set(keys::kProgressStatus, "default");
    opening.set(keys::kProgressType, 1);
    opening.set(keys::kBarMaxValue, hfs_.leafRecords);
    app::updateProgress(opening);
    clearTimeRemaining();
    if (!media_.btreeForUsedCatNodeSector)
        media_.btreeForUsedCatNodeSector = std::make_unique<BTreeTableClassUInt32>();
}

bool HFSPlusRecovery::firstVisitOfLeaf(uint64_t sector) {
    BTreeTableClassUInt32& usedLeaves = *media_.btreeForUsedCatNodeSector;
    if (usedLeaves.retrieveKeyField(sector))
        return false;
    usedLeaves.insert(ItemTypeUInt32{sector, 0});
    return true;
}

void HFSPlusRecovery::openSectorSweep(const char* status, uint64_t sectors) {
    Value opening = Value::dictionary();
    opening.set(keys::kProgressStatus, status);
    opening.set(keys::kProgressType, 1);
    opening.set(keys::kBarDoubleValue, uint64_t{0});
    app::updateProgress(opening);
    opening.set(keys::kBarMaxValue, static_cast<int32_t>(std::min<uint64_t>(sectors, INT32_MAX)));
    opening.set(keys::kBarMinValue, 0);
    app::updateProgress(opening);
    clearTimeRemaining();
}

void HFSPlusRecovery::post(const char* status, const char* animation) {
    Value d = Value::dictionary();
    d.set(keys::kFolders, static_cast<int32_t>(state_.folderCount));
    d.set(keys::kFiles, static_cast<int32_t>(state_.fileCount));
    d.set(keys::kEntriesFound, static_cast<int32_t>(state_.entryCount));
    d.set(keys::kData, state_.dataSize);
    d.set(keys::kProgressStatus, status);
    d.set(keys::kProgressType, 0);
    d.set(animation, true);
    app::updateProgress(d);
}

bool HFSPlusRecovery::checkCatalogAndExtentsFile() {
    post("Checking Extents File ...", keys::kStartAnimation);
    // The volume ends where the partition does: the header's own block count may be damaged.
    const uint64_t blocks = volumeBlocks();
    const bool extents = media_.loadExtentsTree(blocks);
    post("Checking Extents File ... done", keys::kStopAnimation);
    if (!extents)
        return false;
    post("Checking Catalog File ...", keys::kStartAnimation);
    const auto header = media_.loadCatalogTree(blocks);
    if (!header) {
        post("Checking Catalog File ... done", keys::kStopAnimation);
        return false;
    }
    hfs_.leafRecords = header->leafRecords >> 1;
    hfs_.catTreeDepth = header->treeDepth;
    media_.completeCatalogExtents(blocks, [this] { return state_.stopped(); });
    // The animation started here runs on into the catalog walk.
    return true;
}

void HFSPlusRecovery::getCatalogExtFromVIB() {
    std::vector<Extent> listed;
    for (const Extent& e : usedExtents(media_.vib.catalogFile)) {
        if (e.blockCount == 0)
            break;
        listed.push_back(e);
    }
    hfs_.catalogExtAsPerVIB =
        forkExtentsInVolume(listed, media_.vib.catalogFile, media_.vib.blockSize, volumeBlocks());
}

void HFSPlusRecovery::getJournalSizeAndStart() {
    hfs_.journalStart = 0;
    hfs_.journalSize = 0;
    const int32_t bps = media_.u32BytesInSector();
    // Block 0 holds the boot blocks and the volume header, never a journal info block: a
    // volume that names it has no journal.
    if (bps <= 0 || media_.blockSize() <= 0 || media_.vib.journalInfoBlock == 0)
        return;
    std::vector<uint8_t> sector(static_cast<size_t>(bps) < 52 ? 52 : static_cast<size_t>(bps), 0);
    media_.readSector(media_.HPlusVolStart + static_cast<uint64_t>(media_.vib.journalInfoBlock) *
                                                 static_cast<uint64_t>(media_.blockSize()),
                      static_cast<int32_t>(sector.size() / static_cast<size_t>(bps)), sector.data());
    hfs_.journalStart = loadBE64(&sector[36]);
    hfs_.journalSize = loadBE64(&sector[44]);
}

bool HFSPlusRecovery::sectorIsInThisExtArray(const std::vector<Extent>& extents, uint64_t sector) const {
    const uint64_t bs = static_cast<uint64_t>(media_.blockSize() > 0 ? media_.blockSize() : 0);
    for (const Extent& e : extents) {
        if (isHole(e)) // lies outside the volume: no sector of it is read
            continue;
        const uint64_t first = media_.HPlusVolStart + e.startBlock * bs;
        if (first <= sector && sector < first + e.blockCount * bs)
            return true;
    }
    return false;
}

bool HFSPlusRecovery::sectorIsInCatalogFile(uint64_t sector) const {
    if (!media_.catalogExt.empty())
        return sectorIsInThisExtArray(media_.catalogExt, sector);
    if (!hfs_.catalogExtAsPerVIB.empty())
        return sectorIsInThisExtArray(hfs_.catalogExtAsPerVIB, sector);
    return false;
}

std::optional<std::vector<Extent>> HFSPlusRecovery::extentsForID(uint32_t fileID, uint8_t forkType,
                                                                 uint32_t startBlock, uint32_t totalBlocks) {
    return media_.extentsForID(fileID, forkType, startBlock, totalBlocks, [this] { return state_.stopped(); });
}

uint64_t HFSPlusRecovery::volumeBlocks() const {
    if (media_.blockSize() <= 0)
        return 0;
    const uint64_t end = saturatingAdd(hfs_.volumeStart, media_.sizeInSect());
    return end > media_.HPlusVolStart ? (end - media_.HPlusVolStart) / static_cast<uint64_t>(media_.blockSize())
                                      : 0;
}

void HFSPlusRecovery::enumerateLevel2IndexNodes() {
    walk().enumerateLevel2IndexNodes();
}

void HFSPlusRecovery::searchForLevel2IndexNodes() {
    walk().searchForLevel2IndexNodes();
}

void HFSPlusRecovery::searchForLeafNodes() {
    walk().searchForLeafNodes();
}
