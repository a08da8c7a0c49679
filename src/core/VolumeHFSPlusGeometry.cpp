// Where the HFS+ structures of the scan target lie, as the Volume's own operations.
#include "common/AppController.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "formats/hfsplus/HFSNodeTests.h"
#include "device/HFSPlusForkExtents.h"
#include "filesystems/hfsplus/HFSPlusVolumeLocator.h"

namespace {

// Loads one counter after another, so figures taken while a scan is still counting may stem from
// slightly different moments. The three counts are narrowed to 32 bits; the byte total is not.
Value countsOf(const Volume& v) {
    Value d = Value::dictionary();
    d.set(keys::kFolders, static_cast<int32_t>(v.folderCount.load()));
    d.set(keys::kFiles, static_cast<int32_t>(v.fileCount.load()));
    d.set(keys::kEntriesFound, static_cast<int32_t>(v.entryCount.load()));
    d.set(keys::kData, v.dataSize.load());
    return d;
}

} // namespace

// A volume without a start sector is looked for from sector 0.
bool Volume::initializeVIB() {
    return HFSPlusVolumeLocator::initializeVIB(*this, startSector.value_or(0), sizeInSect(), vibAtSector);
}

// The block count is copied out of the header because validator() works from totalBlocks, not from
// vib; refilling vib by another route would leave the two apart.
void Volume::fillVIB() {
    HFSPlusVolumeLocator::fillVIB(*this);
    totalBlocks = vib.totalBlocks;
}

bool Volume::checkCatalogAndExtentsFile() {
    return HFSPlusVolumeLocator::checkCatalogAndExtentsFile(*this, countsOf(*this), leafRecords,
                                                            catTreeDepth);
}

void Volume::getCatalogExtFromVIB() {
    catalogExtAsPerVIB.clear();
    for (const Extent& e : usedExtents(vib.catalogFile)) {
        // HFS+ fills a fork's extent slots from the front, so the first empty one ends the list.
        if (e.blockCount == 0)
            break;
        catalogExtAsPerVIB.push_back(e);
    }
}

// Both figures stay 0 when the sector or block size is unknown, since the journal info block
// cannot be located then.
void Volume::getJournalSizeAndStart() {
    journalStart = 0;
    journalSize = 0;
    const int32_t bps = u32BytesInSector();
    if (bps <= 0 || blockSize() <= 0)
        return;
    // The two 8-byte fields read below end at byte 52, which sets the least buffer size. With
    // 512-byte sectors the buffer is one sector.
    std::vector<uint8_t> sector(static_cast<size_t>(bps) < 52 ? 52 : static_cast<size_t>(bps), 0);
    readSector(HPlusVolStart +
                   static_cast<uint64_t>(vib.journalInfoBlock) * static_cast<uint64_t>(blockSize()),
               static_cast<int32_t>(sector.size() / static_cast<size_t>(bps)), sector.data());
    journalStart = loadBE64(&sector[36]);
    journalSize = loadBE64(&sector[44]);
}

// Extents count in allocation blocks and the sector is absolute, so each extent is turned into a
// half-open sector range. With HPlusVolStart 100, 8 sectors per block and an extent of 2 blocks at
// block 10, sectors 180 to 195 match. An unknown block size makes every range empty.
bool Volume::sectorIsInThisExtArray(const std::vector<Extent>& extents, uint64_t sector) const {
    const uint64_t bs = static_cast<uint64_t>(blockSize() > 0 ? blockSize() : 0);
    for (const Extent& e : extents) {
        const uint64_t first = HPlusVolStart + e.startBlock * bs;
        if (first <= sector && sector < first + e.blockCount * bs)
            return true;
    }
    return false;
}

// The two extent lists are never merged: the header's own extents count only while catalogExt is
// empty, and with neither list no sector belongs to the catalog.
bool Volume::sectorIsInCatalogFile(uint64_t sector) const {
    if (!catalogExt.empty())
        return sectorIsInThisExtArray(catalogExt, sector);
    if (!catalogExtAsPerVIB.empty())
        return sectorIsInThisExtArray(catalogExtAsPerVIB, sector);
    return false;
}
