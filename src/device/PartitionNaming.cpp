#include "common/Keys.h"
#include "device/DMedia.h"
#include "filesystems/exfat/FileDirectoryEntry.h"
#include "filesystems/exfat/MainBootSector.h"
#include "filesystems/exfat/VolumeLabelDirectoryEntry.h"

void DMedia::getVolumeNamesGPT() {
    for (Value& entry : volumePMArray) {
        const std::string content = entry[keys::kContent].toString();
        if (content == keys::kContentAppleHFS)
            ;
        else if (content == keys::kContentAPFSContainer || content == keys::kContentAPFS)
            entry.set(keys::kVolumeName, keys::kAPFSContainerName);
        else if (content == keys::kContentExFAT)
            nameExFATPartition(entry);
    }
}

void DMedia::getVolumeNamesPM() {}

void DMedia::nameExFATPartition(Value& entry) {
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    setHPlusVolStart(start);
    const auto mbs = MainBootSector::initMBSWithData(readZeroedSectors(start, 1));
    const uint32_t bps = static_cast<uint32_t>(u32BytesInSector());
    // The shifts and the cluster number come from the disk: a sector of 512 to 4096 bytes,
    // a cluster of at most 32 MiB, and a real cluster number, or no name is read.
    if (!mbs || mbs->bytes_per_sector() < 9 || mbs->bytes_per_sector() > 12 ||
        mbs->sectors_per_cluster() < 0 || mbs->bytes_per_sector() + mbs->sectors_per_cluster() > 25 ||
        mbs->root_directory_first_cluster() < 2)
        return;
    // Offsets in the volume's own sectors, found on the device in its sectors.
    const uint64_t byteOffset =
        (static_cast<uint64_t>(mbs->cluster_heap_offset()) << mbs->bytes_per_sector()) +
        (static_cast<uint64_t>(mbs->root_directory_first_cluster() - 2)
         << (mbs->bytes_per_sector() + mbs->sectors_per_cluster()));
    const std::vector<uint8_t> sector = readZeroedSectors(start + byteOffset / bps, 1);
    const std::span<const uint8_t> first = std::span<const uint8_t>(sector).subspan(byteOffset % bps);
    const auto fde = FileDirectoryEntry::initFDEWithData(first);
    if (!fde)
        return;
    if (fde->entry_type() == 0x83) {
        const auto label = VolumeLabelDirectoryEntry::initVLDWithData(first)->volume_label();
        if (label && !label->empty())
            entry.set(keys::kVolumeName, *label);
    } else if (fde->entry_type() == 0x03) {
        entry.set(keys::kVolumeName, keys::kUnlabelVolume);
    }
}
