// The FAT pass of the scan entries.
#include "core/Volume.h"
#include "core/VolumePassState.h"
#include "filesystems/fat/FatRecovery.h"

// The tree and counters are returned in any case, while the geometry is taken over only when the
// pass found clusters; otherwise the Volume's FAT fields and block size stay as they were.
bool Volume::startFATFileSystemRecovery() {
    FileSystemPassState state = passStateOf(*this);
    FatRecovery pass(*this, state, volumeContent);
    const bool listed = pass.startFATFileSystemRecovery();
    returnPassState(*this, state);
    const FatGeometry& g = pass.geometry();
    if (g.clusterCount != 0) {
        // Counted in the device's sectors, as every later read is.
        fat.u8SectorPerCluster = g.sectorsPerCluster;
        setBlockSize(static_cast<int32_t>(g.sectorsPerCluster));
        // Values too large for the field are capped rather than wrapped: 70,000 reserved sectors
        // become 65,535, where a plain cast would give 4,464.
        fat.u16ReservedSectorCount = static_cast<uint16_t>(std::min<uint64_t>(g.reservedSectors, UINT16_MAX));
        fat.u16NumberOfFats = static_cast<uint16_t>(g.numberOfFats);
        fat.u32FATSize = static_cast<uint32_t>(std::min<uint64_t>(g.fatSectors, UINT32_MAX));
        fat.u32RootDirectoryStart =
            static_cast<uint32_t>(std::min<uint64_t>(g.rootDirectoryStart, UINT32_MAX));
        fat.u32RootDirectorySectors =
            static_cast<uint32_t>(std::min<uint64_t>(g.rootDirectorySectors, UINT32_MAX));
    }
    return listed;
}
