/*
 * Turns a driver into the units the carving loop walks: their size, count and numbering, where
 * free space is learned from, and whether carving is plain or photo-and-file. carvingTargetFor
 * picks the case. Whole-volume and disk cases build a CarvingGeometry straight from volumeUnits,
 * while FAT, HFS+ and APFS free-space cases go through helpers that use the file system's own
 * records. Several cases also set the Volume's total block count in the units being carved, so
 * building a target changes the Volume.
 */
#include "carving/CarvingTargets.h"

#include "carving/ApfsFreeBlocks.h"
#include "carving/FatFreeClusters.h"
#include "carving/HFSPlusFreeBlocks.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"
#include "filesystems/fat/FatRecovery.h"
#include "platform/Log.h"

namespace {

using D = CarvingDriver;

SectorNumbering numberingOf(const Volume& v) {
    SectorNumbering n;
    n.hPlusVolStart = v.HPlusVolStart;
    n.blocksStartsAtSector = v.blocksStartsAtSector;
    // A negative sector size becomes 0 instead of wrapping to a huge unsigned value.
    n.bytesPerSector = static_cast<uint32_t>(std::max(v.u32BytesInSector(), 0));
    return n;
}

// Counts whole sectors only: 1,000,300 bytes at 512 per sector give 1953, and the last 364 bytes
// are left out. A sector size of 0 gives 0.
uint64_t deviceSectorsOf(const Volume& v, uint32_t bps) {
    const uint64_t bytes = devio::sizeOf(v.cPath());
    return bps != 0 ? bytes / bps : 0;
}

// Units of sectorsPerUnit sectors from the volume's first sector over the whole volume; a
// volume search passes over the files a file-system pass listed, a disk search over nothing.
CarvingGeometry::Layout volumeUnits(const Volume& v, uint32_t sectorsPerUnit, uint32_t examined, bool volume = true) {
    CarvingGeometry::Layout l;
    l.numbering = numberingOf(v);
    l.sectorsPerUnit = sectorsPerUnit;
    l.sectorsExamined = examined;
    l.volumeSectors = v.sizeInSect();
    // Rounds down, so sectors short of a full unit at the end are not carved: 1003 sectors at 8
    // per unit make 125 units and leave out 3. The lower bound of 1 keeps a unit size of 0 from
    // dividing by zero.
    l.unitCount = v.sizeInSect() / std::max<uint32_t>(1, sectorsPerUnit);
    l.passesListedFiles = volume;
    return l;
}

// The result serves as sectors per unit. 0 stands for no usable size, which hfsPlusBlocks refuses
// and the photo cases replace with 1.
uint32_t blockSizeOf(const Volume& v) {
    return v.blockSize() > 0 ? static_cast<uint32_t>(v.blockSize()) : 0;
}

std::unique_ptr<CarvingGeometry> fatClusters(Volume& v, uint32_t bps) {
    FileSystemPassState state;
    FatRecovery fat(v, state, v.volumeContent);
    // The boot sector is read again, so a resumed search has the whole geometry too.
    if (!fat.checkFATFileSystemHealthy()) {
        logging::logLine("FAT free-space search: the boot sector or the table does not read back");
        return nullptr;
    }
    const CarvingGeometry::Layout l = FatFreeClusters::layoutOf(fat.geometry(), numberingOf(v), v.sizeInSect());
    auto g = std::make_unique<FatFreeClusters>(l, deviceSectorsOf(v, bps), v, fat.geometry());
    // Read from the finished geometry and not from l, whose count has not been bounded by the
    // device yet.
    v.setTotalBlocks(g->unitCount());
    return g;
}

std::unique_ptr<CarvingGeometry> hfsPlusBlocks(Volume& v, uint32_t bps) {
    const uint32_t spb = blockSizeOf(v);
    if (spb == 0) {
        logging::logLine("HFS+ free-space search: no allocation block size");
        return nullptr;
    }
    if (v.hfsPlus.allocationExt.empty())
        v.fillAllocationExt();
    // A copy, because the geometry takes ownership of its list while the Volume keeps its own.
    std::vector<Extent> allocation = v.hfsPlus.allocationExt;
    CarvingGeometry::Layout l = volumeUnits(v, spb, spb);
    // A recorded block count can only lower the number of units, so no unit lies past the volume's
    // size. 0 means no count is known.
    if (v.totalBlocks != 0)
        l.unitCount = std::min(l.unitCount, v.totalBlocks);
    // HFS+ allocation block 0 starts at the volume's first sector, so no data-area offset may be
    // added to block numbers.
    l.numbering.blocksStartsAtSector = 0;
    return std::make_unique<HFSPlusFreeBlocks>(l, deviceSectorsOf(v, bps), v, std::move(allocation));
}

// The container's sectors, free ones only when its space manager can be used; else every
// sector, which also carves the files the volume still lists.
std::unique_ptr<CarvingGeometry> apfsSectors(Volume& v, uint64_t deviceSectors) {
    const CarvingGeometry::Layout l = volumeUnits(v, 1, 1);
    std::string why;
    // When load gives nothing, why holds the reason, which the fallback below logs.
    if (std::optional<ApfsSpaceManager> sm = ApfsSpaceManager::load(v, why)) {
        logging::logf("APFS free-space search: space manager of checkpoint %llu, %llu of %llu blocks free, "
                      "%llu more in the free queue",
                      static_cast<unsigned long long>(sm->checkpointXid()),
                      static_cast<unsigned long long>(sm->freeCount()),
                      static_cast<unsigned long long>(sm->blockCount()),
                      static_cast<unsigned long long>(sm->freeQueueBlocks()));
        if (!sm->freeQueueNote().empty())
            logging::logLine("APFS free-space search: " + sm->freeQueueNote());
        // The space manager is moved into the geometry, so everything logged from it has to be
        // read before this.
        return std::make_unique<ApfsFreeBlocks>(l, deviceSectors, std::move(*sm));
    }
    logging::logLine("APFS free-space search: " + why + "; every sector is examined");
    return std::make_unique<CarvingGeometry>(l, deviceSectors);
}

} // namespace

std::unique_ptr<CarvingTarget> carvingTargetFor(Volume& v, CarvingDriver driver) {
    const uint32_t bps = static_cast<uint32_t>(std::max(v.u32BytesInSector(), 0));
    // Without a sector size neither the device's length in sectors nor any byte offset can be
    // worked out.
    if (bps == 0)
        return nullptr;
    auto t = std::make_unique<CarvingTarget>();
    t->statusText = keys::kStatusSearchingLostFiles;
    const uint64_t deviceSectors = deviceSectorsOf(v, bps);
    // Binds the device's length, so each plain geometry made below gets the same bound.
    const auto make = [&](const CarvingGeometry::Layout& l) { return std::make_unique<CarvingGeometry>(l, deviceSectors); };

    switch (driver) {
    case D::signatureSearchDiskStartAt:
        t->statusText = keys::kStatusDefault;
        t->geometry = make(volumeUnits(v, 1, 1, false));
        break;
    case D::signatureSearchDiskPhotoMethodStartAt:
        t->photo = true;
        t->statusText = keys::kStatusDefault;
        // Units are whole blocks but only one sector of each is examined: with 8-sector blocks,
        // one sector in eight. The volume case at the end examines every sector of its blocks.
        t->geometry = make(volumeUnits(v, std::max<uint32_t>(1, blockSizeOf(v)), 1, false));
        break;
    case D::signatureSearchVolStartAt:
        t->geometry = make(volumeUnits(v, 1, 1));
        break;
    case D::signatureSearchExFATStartAt:
        t->geometry = make(volumeUnits(v, 1, 1));
        v.setTotalBlocks(v.sizeInSect());
        break;
    case D::signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt:
    case D::signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt:
        t->photo = true;
        t->geometry = make(volumeUnits(v, 1, 1));
        v.setTotalBlocks(v.sizeInSect());
        break;
    case D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt:
        t->photo = true;
        t->geometry = apfsSectors(v, deviceSectors);
        v.setTotalBlocks(v.sizeInSect());
        break;
    case D::signatureSearchAPFSStartAt:
        t->geometry = apfsSectors(v, deviceSectors);
        break;
    case D::signatureSearchFATStartAt:
    case D::signatureSearchOnFreeSpaceOnFATVolumeStartAt:
        // Both FAT drivers share the geometry; only the photo-and-file one sets the flag. The HFS+
        // pair below works the same way.
        t->photo = driver == D::signatureSearchOnFreeSpaceOnFATVolumeStartAt;
        t->geometry = fatClusters(v, bps);
        break;
    case D::signatureSearchStartAt:
    case D::signatureSearchOnFreeSpaceOnlyStartAt:
        t->photo = driver == D::signatureSearchOnFreeSpaceOnlyStartAt;
        t->geometry = hfsPlusBlocks(v, bps);
        break;
    case D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt: {
        t->photo = true;
        const uint32_t spb = std::max<uint32_t>(1, blockSizeOf(v));
        t->geometry = make(volumeUnits(v, spb, spb));
        // Counted in blocks to match the units, where the one-sector cases above store the sector
        // count itself.
        v.setTotalBlocks(v.sizeInSect() / spb);
        break;
    }
    }
    // Covers a helper that found no usable geometry and also a driver that has no case above.
    if (!t->geometry)
        return nullptr;
    return t;
}
