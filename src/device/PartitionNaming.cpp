#include <algorithm>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "formats/hfsplus/HFSNodeTests.h"
#include "device/HFSPlusForkExtents.h"
#include "common/RecordCopy.h"
#include "common/Utf16Text.h"
#include "formats/exfat/FileDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"
#include "formats/exfat/VolumeLabelDirectoryEntry.h"

namespace {

constexpr uint16_t kSigHFSPlus = 0x482B;
constexpr uint16_t kSigHFSX = 0x4858;
constexpr uint16_t kSigHFSWrapper = 0x4244;

bool isHFSPlusSignature(uint16_t s) {
    return s == kSigHFSPlus || s == kSigHFSX;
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
    }
}

void DMedia::getVolumeNamesPM() {
    if (u32BytesInSector() <= 0)
        return;
    for (Value& entry : volumePMArray)
        nameAppleMapPartition(entry);
}

bool DMedia::readVIBOfVolumeAt(uint64_t volumeStart) {
    const uint32_t bps = static_cast<uint32_t>(u32BytesInSector());
    const std::vector<uint8_t> sector = readZeroedSectors(volumeStart + 1024 / bps, 1);
    if (!copyRecord(sector, 1024 % bps, vib))
        return false;
    convertVIB(&vib);
    return true;
}

DMedia::HFSPlusTrees DMedia::loadHFSPlusTrees() {
    HFSPlusTrees trees;
    const int32_t bps = u32BytesInSector();
    catalogExt.clear();
    extentsExt.clear();
    // Nothing of an earlier volume may steer the lookups of this one.
    extNodeSize = catNodeSize = 0;
    extRootNode = catRootNode = firstLeafNode = 0;
    setBlockSize(static_cast<int32_t>(vib.blockSize / static_cast<uint32_t>(bps)));
    if (blockSize() <= 0)
        return trees;
    const uint64_t sectorsPerBlock = static_cast<uint64_t>(blockSize());

    auto readHeader = [&](const std::vector<Extent>& extents, BTHeaderRecord& header) {
        if (extents.empty())
            return false;
        const std::vector<uint8_t> node =
            readZeroedSectors(HPlusVolStart + extents[0].startBlock * sectorsPerBlock, 1);
        if (!isHeaderNode(nodeDescriptor(node)) || !copyRecord(node, 14, header))
            return false;
        convertBTHdrRec(&header);
        return true;
    };

    extentsExt = usedExtents(vib.extentsFile);
    BTHeaderRecord header{};
    if (readHeader(extentsExt, header)) {
        trees.extentsHeader = true;
        extNodeSize = header.nodeSize / bps;
        extRootNode = header.rootNode;
    }

    catalogExt = usedExtents(vib.catalogFile);
    uint64_t sum = 0;
    for (const Extent& e : catalogExt)
        sum += e.blockCount;
    if (sum < vib.catalogFile.totalBlocks) {
        if (auto more = extentsForID(4, 0, static_cast<uint32_t>(sum), vib.catalogFile.totalBlocks))
            catalogExt.insert(catalogExt.end(), more->begin(), more->end());
    }
    if (readHeader(catalogExt, header)) {
        trees.catalogHeader = true;
        catNodeSize = header.nodeSize / bps;
        catRootNode = header.rootNode;
        firstLeafNode = header.firstLeafNode;
        trees.leafRecords = header.leafRecords;
        trees.totalNodes = header.totalNodes;
        trees.freeNodes = header.freeNodes;
    }
    return trees;
}

DMedia::FirstLeaf DMedia::readRootFolderName(std::string& name) {
    const uint64_t sector = catalogNodeToSector(firstLeafNode);
    if (sector == 0)
        return FirstLeaf::Unreadable;
    std::vector<uint8_t> node = readZeroedSectors(sector, 2);
    // What lies past the node's own end belongs to the next node.
    const size_t nodeBytes = static_cast<size_t>(catNodeSize) * static_cast<size_t>(u32BytesInSector());
    if (nodeBytes < node.size())
        node.resize(nodeBytes);
    if (!fits(node, 0, 14))
        return FirstLeaf::Unreadable;
    const BTNodeDescriptor_ desc = nodeDescriptor(node);
    if (desc.bLink != 0 || !isLeafNode(desc))
        return FirstLeaf::Unreadable;

    // The first record: a catalog key and, right after it, the root folder's record.
    HFSPlusCatalogKey_ key;
    if (!copyRecord(node, 14, key) || !convertHPlusCatalogKey(&key) || key.parentID != 1)
        return FirstLeaf::NotRoot;
    HFSPlusCatalogFolder_ folder;
    const size_t folderAt = 14 + 2 + static_cast<size_t>(key.keyLength);
    // A key whose length runs past its own name or off the node holds no root folder.
    if (6 + 2u * key.nodeName.length > key.keyLength || !copyRecord(node, folderAt, folder))
        return FirstLeaf::NotRoot;
    convertHPlusCatalogFolder(&folder);
    if (folder.recordType != 1 || folder.folderID != 2)
        return FirstLeaf::NotRoot;
    std::u16string units;
    for (size_t i = 0; i < key.nodeName.length; ++i)
        units.push_back(static_cast<char16_t>(key.nodeName.unicode[i]));
    name = utf16ToUtf8(units);
    return FirstLeaf::Root;
}

void DMedia::nameHFSPlusPartition(Value& entry) {
    HPlusVolStart = entry[keys::kVolumeStart].toUInt64();
    if (!readVIBOfVolumeAt(HPlusVolStart) || !isHFSPlusSignature(vib.signature))
        return;
    loadHFSPlusTrees();
    std::string name;
    if (readRootFolderName(name) == FirstLeaf::Root && !name.empty())
        entry.set(keys::kVolumeName, name);
}

void DMedia::nameAppleMapPartition(Value& entry) {
    const uint64_t start = entry[keys::kVolumeStart].toUInt64();
    const uint32_t bps = static_cast<uint32_t>(u32BytesInSector());
    const std::vector<uint8_t> sector = readZeroedSectors(start + 1024 / bps, 1);
    if (!copyRecord(sector, 1024 % bps, mdb))
        return;
    convertMDB(&mdb);
    if (isHFSPlusSignature(mdb.drSigWord)) {
        nameHFSPlusPartition(entry);
        return;
    }
    if (mdb.drSigWord != kSigHFSWrapper)
        return;
    const std::string wrapperName =
        validUtf8(std::string(reinterpret_cast<const char*>(mdb.drVN),
                              std::find(mdb.drVN, mdb.drVN + sizeof mdb.drVN, uint8_t{0}) - mdb.drVN));
    if (!wrapperName.empty())
        entry.set(keys::kVolumeName, wrapperName);
    if (!isHFSPlusSignature(mdb.drEmbedSigWord))
        return;
    // drAlBlSt counts 512-byte units; the embedded volume is found in device sectors.
    const uint64_t firstBlockByte = static_cast<uint64_t>(mdb.drAlBlSt) * 512;
    const uint64_t embedByte =
        firstBlockByte + static_cast<uint64_t>(mdb.drEmbedExtent.xdrStABN) * mdb.drAlBlkSiz;
    if (embedByte % bps != 0)
        return;
    HPlusVolStart = start + embedByte / bps;
    if (!readVIBOfVolumeAt(HPlusVolStart))
        return;
    loadHFSPlusTrees();
    std::string name;
    if (readRootFolderName(name) == FirstLeaf::Root && !name.empty())
        entry.set(keys::kVolumeName, name);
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
