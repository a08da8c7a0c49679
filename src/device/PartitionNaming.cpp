/*
 * Finds display names for partition entries by reading the volumes they describe: the root
 * folder's name for HFS+, the label for exFAT and FAT, the first named volume for APFS. The three
 * entry points choose a reader per entry and give up when the sector size is not positive, since
 * the readers divide by it. The HFS+ path passes its state through members: HPlusVolStart and the
 * volume header must belong to the volume at hand before nameFromRootFolder loads the trees, so
 * entries are named one after another. A reader that finds no name generally leaves the entry's
 * name as it was.
 */
#include <algorithm>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "device/DMedia.h"
#include "formats/exfat/FileDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"
#include "formats/exfat/VolumeLabelDirectoryEntry.h"
#include "formats/fat/FatBootSector.h"
#include "formats/apfs/ApfsCheckpointArea.h"
#include "formats/apfs/ApfsNxSuperblock.h"
#include "formats/apfs/ApfsOmap.h"
#include "formats/apfs/ApfsSuperblock.h"
#include "formats/fat/FatDirectoryEntry.h"
#include "tree/NewDir.h"

namespace {

// The label is among the root directory's first entries; a look at more is not worth it.
constexpr uint64_t kLabelSearchBytes = 4096;

// The label the boot sector keeps beside its extended signature (0x29), when it has one.
std::string bootSectorLabel(const std::vector<uint8_t>& boot, bool fat32) {
    // The signature byte is followed by a four-byte serial number and then the 11-byte label. The
    // label therefore starts at 71 on FAT32 and at 43 on FAT12/16, and ends at signature + 16,
    // which is what the size check covers.
    const size_t signature = fat32 ? 66 : 38;
    if (boot.size() < signature + 16 || boot[signature] != 0x29)
        return {};
    FatDirectoryEntry e{};
    std::copy_n(boot.begin() + static_cast<std::ptrdiff_t>(signature + 5), sizeof e.name, e.name);
    const std::string label = utf16ToUtf8(e.labelText());
    // Formatting tools store "NO NAME" when no label was given, so it counts as none.
    return label == "NO NAME" ? std::string() : label;
}

} // namespace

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
        else if (content.starts_with("FAT"))
            nameFATPartition(entry);
    }
}

void DMedia::nameVolume(Value& entry) {
    if (u32BytesInSector() <= 0)
        return;
    const std::string content = entry[keys::kContent].toString();
    if (content.starts_with("Apple"))
        nameAppleMapPartition(entry); // a plain HFS+ volume as well as one in a wrapper
    else if (content == keys::kContentExFAT)
        nameExFATPartition(entry);
    else if (content.starts_with("FAT"))
        nameFATPartition(entry);
    else if (content == keys::kContentAPFS || content == keys::kContentAPFSContainer)
        nameAPFSContainer(entry);
}

void DMedia::getVolumeNamesPM() {
    if (u32BytesInSector() <= 0)
        return;
    // The content type is not consulted: each entry is probed for an HFS or HFS+ signature, and
    // one with neither keeps its name.
    for (Value& entry : volumePMArray)
        nameAppleMapPartition(entry);
}

void DMedia::nameHFSPlusPartition(Value& entry) {
    // Set before the check, so it points at this entry even when the signature does not match and
    // no name is read.
    HPlusVolStart = entry[keys::kVolumeStart].toUInt64();
    if (!isHFSPlusSignature(readVolumeHeaderAt(HPlusVolStart, 1024)))
        return;
    nameFromRootFolder(entry);
}

void DMedia::nameFromRootFolder(Value& entry) {
    // The volume reaches to the entry's end (the disk's, for an entry of no size), never past
    // the disk; an embedded volume starts inside its entry.
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    const uint64_t size = entry[keys::kVolumeSizeInSectors].toUInt64();
    // An entry at 1000 with 500 sectors ends at 1500, so a volume embedded at 1040 gets 460
    // sectors. The saturating sum keeps a huge size read from disk from wrapping to a small end.
    uint64_t end = size != 0 ? saturatingAdd(start, size) : UINT64_MAX;
    if (sizeInSect() != 0)
        end = std::min(end, sizeInSect());
    loadHFSPlusTrees(end > HPlusVolStart ? end - HPlusVolStart : 0);
    std::string name;
    if (readRootFolderName(name) == FirstLeaf::Root && !name.empty())
        entry.set(keys::kVolumeName, name);
}

// HFS and HFS+ both keep their main header 1024 bytes into the volume, so one read tells them
// apart. A plain HFS+ volume goes to nameHFSPlusPartition; an HFS volume is named from its own
// header first and then checked for an embedded HFS+ volume.
void DMedia::nameAppleMapPartition(Value& entry) {
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    const uint16_t signature = readMasterDirectoryBlockAt(start, 1024);
    if (isHFSPlusSignature(signature)) {
        nameHFSPlusPartition(entry);
        return;
    }
    if (signature != kHFSSigWord)
        return;
    // A name that fills the whole field has no zero byte; the search then stops at the field's
    // end.
    const std::string wrapperName =
        validUtf8(std::string(reinterpret_cast<const char*>(mdb.drVN),
                              std::find(mdb.drVN, mdb.drVN + sizeof mdb.drVN, uint8_t{0}) - mdb.drVN));
    // Set before the embedded volume is examined, so it remains as the fallback when there is none
    // or its root folder gives no name.
    if (!wrapperName.empty())
        entry.set(keys::kVolumeName, wrapperName);
    const auto embedded = embeddedVolumeOffset(mdb);
    const uint64_t bps = static_cast<uint64_t>(u32BytesInSector());
    if (!isHFSPlusSignature(mdb.drEmbedSigWord) || !embedded || *embedded % bps != 0)
        return;
    // HPlusVolStart counts sectors, hence the whole-sector check above: with 512-byte sectors an
    // offset of 20480 bytes lies 40 sectors in. The start moves to the embedded volume while the
    // entry keeps describing the wrapper.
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
    // Both size fields are powers of two. With shifts 9 and 3, a heap offset of 4096 and root
    // cluster 5, byteOffset is 2097152 + 3 * 4096 = 2109440: sector 4120 on a device of 512-byte
    // sectors, 515 on one of 4096.
    const std::vector<uint8_t> sector = readZeroedSectors(start + byteOffset / bps, 1);
    const std::span<const uint8_t> first = std::span<const uint8_t>(sector).subspan(byteOffset % bps);
    const auto fde = FileDirectoryEntry::initFDEWithData(first);
    if (!fde)
        return;
    // Only the first entry of the root directory is examined; a label stored further on is not
    // found.
    if (fde->entry_type() == 0x83) {
        const auto label = VolumeLabelDirectoryEntry::initVLDWithData(first)->volume_label();
        if (label && !label->empty())
            entry.set(keys::kVolumeName, *label);
    } else if (fde->entry_type() == 0x03) {
        // 0x03 is the label entry with its in-use bit (0x80) cleared, so the volume has no label.
        entry.set(keys::kVolumeName, keys::kUnlabelVolume);
    }
}

void DMedia::nameFATPartition(Value& entry) {
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    const std::vector<uint8_t> boot = readZeroedSectors(start, 1);
    const auto bs = FatBootSector::read(boot);
    const std::optional<FatType> type = bs ? bs->type() : std::nullopt;
    const uint32_t fatSector = bs ? bs->bytesPerSector : 0;
    if (!type || fatSector < 512 || fatSector > 4096 || (fatSector & (fatSector - 1)) != 0)
        return;
    const bool fat32 = *type == FatType::FAT32;
    // The first sector after the reserved ones and the FATs: the root directory on FAT12/16,
    // cluster 2 on FAT32. With 32 reserved sectors and two FATs of 1000 it is 2032.
    const uint64_t rootRegion = bs->reservedSectorCount + uint64_t{bs->numberOfFats} * bs->fatSize();
    uint64_t rootByte = rootRegion * fatSector;
    uint64_t searched = std::min<uint64_t>(kLabelSearchBytes, uint64_t{bs->rootEntryCount} * 32);
    if (fat32) {
        const uint64_t cluster = uint64_t{bs->sectorsPerCluster} * fatSector;
        // The search stays within the root's first cluster, because the next one need not follow
        // it on disk. For a cluster number below 2 nothing is searched, so the wrapped subtraction
        // in the next line has no effect.
        searched = bs->rootCluster >= 2 ? std::min(kLabelSearchBytes, cluster) : 0;
        rootByte += (uint64_t{bs->rootCluster} - 2) * cluster;
    }
    std::string label;
    const uint64_t bps = static_cast<uint64_t>(u32BytesInSector());
    if (searched > 0) {
        const uint64_t skip = rootByte % bps;
        // Rounded up to whole device sectors: with 4096-byte sectors, a skip of 1024 and 4096
        // bytes to search, (1024 + 4096 + 4095) / 4096 gives 2.
        const auto sectors = static_cast<int32_t>((skip + searched + bps - 1) / bps);
        const std::vector<uint8_t> root = readZeroedSectors(start + rootByte / bps, sectors);
        for (uint64_t at = skip; at + FatDirectoryEntry::kSize <= std::min<uint64_t>(root.size(), skip + searched);
             at += FatDirectoryEntry::kSize) {
            if (root[at] == 0)
                break; // the end of the directory
            const FatDirectoryEntry e = FatDirectoryEntry::read(&root[at]);
            if (e.isVolumeLabel()) {
                label = utf16ToUtf8(e.labelText());
                break;
            }
        }
    }
    // The directory's label takes precedence; the copy in the boot sector is used only when the
    // search gave none.
    if (label.empty())
        label = bootSectorLabel(boot, fat32);
    if (!label.empty())
        entry.set(keys::kVolumeName, label);
}

void DMedia::nameAPFSContainer(Value& entry) {
    const std::string name = firstAPFSVolumeName(entry[keys::kVolumeStart].toUInt64());
    entry.set(keys::kVolumeName, name.empty() ? std::string(keys::kAPFSContainerName) : name);
}

// Goes from block 0 to the newest container superblock, then through its object map to the volume
// superblocks, and returns the first name that is not empty. Failing before the volumes gives an
// empty string; a damaged volume is merely skipped.
std::string DMedia::firstAPFSVolumeName(uint64_t start) {
    const auto bps = static_cast<uint64_t>(u32BytesInSector());
    if (bps == 0 || kApfsBlockSize % bps != 0)
        return {};
    const uint64_t sectorsPerBlock = kApfsBlockSize / bps;
    const uint64_t deviceSectors = sizeInSect();
    // Blocks of the container, read only where the device holds them.
    const ApfsBlockReader read = [&](uint64_t block, std::span<uint8_t> into) {
        const uint64_t sectors = into.size() / kApfsBlockSize * sectorsPerBlock;
        // Dividing the remaining range by sectorsPerBlock keeps the multiplication and addition
        // below from wrapping for any block number read from disk.
        if (into.empty() || into.size() % kApfsBlockSize != 0 || sectors > INT32_MAX ||
            block > (UINT64_MAX - start) / sectorsPerBlock)
            return false;
        const uint64_t sector = start + block * sectorsPerBlock;
        // The sector is compared first, so the subtraction cannot wrap. A device size of 0 sets no
        // limit.
        if (deviceSectors != 0 && (sector >= deviceSectors || deviceSectors - sector < sectors))
            return false;
        const std::vector<uint8_t> bytes = readZeroedSectors(sector, static_cast<int32_t>(sectors));
        std::copy_n(bytes.begin(), into.size(), into.begin());
        // True means that the range was acceptable, not that every sector could be read, so
        // callers verify the checksum before decoding a block.
        return true;
    };
    std::vector<uint8_t> block(kApfsBlockSize);
    if (!read(0, block) || !ObjPhys::checksumMatches(block))
        return {};
    auto nx = NxSuperblockT::initWithNxSuperblockBlock(block);
    // The reader above converts block numbers with kApfsBlockSize, so a container with another
    // block size would be read at the wrong places.
    if (!nx || nx->nx_block_size != kApfsBlockSize)
        return {};
    // Block 0 may be a copy older than the object map it names; the descriptor area holds the
    // newest. An area kept as a tree is not followed: block 0 is all there is then.
    if (const auto area = ApfsCheckpointArea::of(*nx))
        nx = area->newestSuperblock(*nx, read);
    if (nx->nx_omap_oid >= nx->nx_block_count || !read(nx->nx_omap_oid, block) || !ObjPhys::checksumMatches(block))
        return {};
    const auto omap = OmapPhysT::initWithOmapPhysTBlock(block);
    if (!omap)
        return {};
    // The slot count comes from the disk and is capped by the array that holds the slots.
    const size_t volumes = std::min<size_t>(nx->nx_max_file_systems, nx->nx_fs_oid.size());
    for (size_t i = 0; i < volumes; ++i) {
        const OidT oid = nx->nx_fs_oid[i];
        if (oid == 0)
            continue;
        // A volume's object ID is not a block address. The object map translates it as of the
        // superblock's own transaction, so the volume found belongs to the same state as the
        // container.
        const auto at = omapLookup(*omap, oid, nx->nx_o.o_xid, nx->nx_block_count, read);
        if (!at || at->ov_size != kApfsBlockSize || at->ov_paddr >= nx->nx_block_count || !read(at->ov_paddr, block) ||
            !ObjPhys::checksumMatches(block))
            continue;
        const auto sb = ApfsSuperblockT::initWithApfsSuperblockBlock(block);
        // A valid checksum does not show that this is the block asked for; the ID stored in it
        // must match too.
        if (!sb || sb->apfs_o.o_oid != oid)
            continue;
        const std::string name = validUtf8(sb->apfs_volname);
        if (!name.empty())
            return name;
    }
    return {};
}
