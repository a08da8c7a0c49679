#include "filesystems/FileSystemPass.h"

#include "device/DMedia.h"

bool readVolumeSectors(DMedia& media, uint64_t volumeSector, uint32_t count, void* buffer) {
    const uint64_t sectors = media.sizeInSect();
    if (count == 0 || count > INT32_MAX || volumeSector > sectors || count > sectors - volumeSector)
        return false;
    if (media.HPlusVolStart > UINT64_MAX - volumeSector)
        return false;
    return media.readSector(media.HPlusVolStart + volumeSector, static_cast<int32_t>(count), buffer);
}
