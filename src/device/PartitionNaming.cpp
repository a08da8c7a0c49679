#include <algorithm>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "device/DMedia.h"
#include "formats/exfat/FileDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"
#include "formats/exfat/VolumeLabelDirectoryEntry.h"

void DMedia::getVolumeNamesGPT() {
    if (u32BytesInSector() <= 0)
        return;
    for (Value& entry : volumePMArray) {
        const std::string content = entry[keys::kContent].toString();
        if (content == keys::kContentAppleHFS)
            nameHFSPlusPartition(entry);
        else if (content == keys::kContentAPFSContainer || content == keys::kContentAPFS)
            entry.set(keys::kVolumeName, keys::kAPFSContainerName);
        else if (content == keys::kContentExFAT)
            nameExFATPartition(entry);
    }
}

void DMedia::getVolumeNamesPM() {
    if (u32BytesInSector() <= 0)
        return;
    for (Value& entry : volumePMArray)
        nameAppleMapPartition(entry);
}

void DMedia::nameHFSPlusPartition(Value& entry) {
    HPlusVolStart = entry[keys::kVolumeStart].toUInt64();
    if (!isHFSPlusSignature(readVolumeHeaderAt(HPlusVolStart, 1024)))
        return;
    nameFromRootFolder(entry);
}

void DMedia::nameFromRootFolder(Value& entry) {
    loadHFSPlusTrees();
    std::string name;
    if (readRootFolderName(name) == FirstLeaf::Root && !name.empty())
        entry.set(keys::kVolumeName, name);
}

void DMedia::nameAppleMapPartition(Value& entry) {
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    const uint16_t signature = readMasterDirectoryBlockAt(start, 1024);
    if (isHFSPlusSignature(signature)) {
        nameHFSPlusPartition(entry);
        return;
    }
    if (signature != kHFSSigWord)
        return;
    const std::string wrapperName =
        validUtf8(std::string(reinterpret_cast<const char*>(mdb.drVN),
                              std::find(mdb.drVN, mdb.drVN + sizeof mdb.drVN, uint8_t{0}) - mdb.drVN));
    if (!wrapperName.empty())
        entry.set(keys::kVolumeName, wrapperName);
    const auto embedded = embeddedVolumeOffset(mdb);
    const uint64_t bps = static_cast<uint64_t>(u32BytesInSector());
    if (!isHFSPlusSignature(mdb.drEmbedSigWord) || !embedded || *embedded % bps != 0)
        return;
    HPlusVolStart = start + *embedded / bps;
    readVolumeHeaderAt(HPlusVolStart, 1024);
    nameFromRootFolder(entry);
}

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
