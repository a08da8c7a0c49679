// Where an HFS+ volume's header and B-tree files lie: the one reader of volume headers and of
// B-tree header nodes, shared by the partition naming, the lost-volume scan and the passes.
#include <limits>

#include "common/RecordCopy.h"
#include "common/Utf16Text.h"
#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "device/HFSPlusNodeReader.h"
#include "formats/hfsplus/HFSPlusCatalogRecord.h"
#include "tree/NewDir.h"

namespace {

constexpr uint64_t kSmallestBlock = 512;
constexpr uint64_t kSmallestNode = 512;
constexpr uint64_t kLargestNode = 32768;
// Allocation blocks are addressed in sectors of a node's sectorsPerBlock field.
constexpr uint64_t kLargestSectorsPerBlock = std::numeric_limits<decltype(NewDir::sectorsPerBlock)>::max();

bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Copies a record that lies byteInVolume bytes past sector base (zeros where nothing could be
// read; a place beyond any device reads as nothing).
template <class Record> void readRecordAt(DMedia& media, uint64_t base, uint64_t byteInVolume, Record& out) {
    const uint64_t b = static_cast<uint64_t>(media.u32BytesInSector());
    const size_t r = static_cast<size_t>(byteInVolume % b);
    const int32_t sectors = static_cast<int32_t>((r + sizeof(Record) + b - 1) / b);
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * b, 0);
    media.readSector(saturatingAdd(base, byteInVolume / b), sectors, buffer.data());
    copyRecord(buffer, r, out);
}

} // namespace

uint16_t DMedia::readVolumeHeaderAt(uint64_t base, uint64_t byteInVolume) {
    vib = {};
    if (u32BytesInSector() > 0)
        readRecordAt(*this, base, byteInVolume, vib);
    convertVIB(&vib);
    return vib.signature;
}

uint16_t DMedia::readMasterDirectoryBlockAt(uint64_t base, uint64_t byteInVolume) {
    mdb = {};
    if (u32BytesInSector() > 0)
        readRecordAt(*this, base, byteInVolume, mdb);
    convertMDB(&mdb);
    return mdb.drSigWord;
}

int32_t DMedia::hfsPlusSectorsFor(uint64_t bytes, uint64_t minimum, uint64_t maximum) const {
    const int32_t bps = u32BytesInSector();
    if (bps <= 0)
        return 0;
    const uint64_t b = static_cast<uint64_t>(bps);
    if (!isPowerOfTwo(bytes) || bytes < minimum || bytes > maximum || bytes < b || bytes % b != 0 ||
        bytes / b > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int32_t>(bytes / b);
}

bool DMedia::takeHFSPlusBlockSize() {
    const int32_t bps = u32BytesInSector();
    const int32_t spb = bps <= 0 ? 0
                                 : hfsPlusSectorsFor(vib.blockSize, kSmallestBlock,
                                                     kLargestSectorsPerBlock * static_cast<uint64_t>(bps));
    setBlockSize(spb);
    return spb != 0;
}

namespace {

// The header record of the B-tree file whose first extent is extents[0], with the node size in
// sectors; none when the node is missing, unsound or of a refused size.
std::optional<std::pair<BTHeaderRecord, int32_t>> headerNodeOf(DMedia& media, const std::vector<Extent>& extents) {
    const int32_t bps = media.u32BytesInSector();
    if (extents.empty() || media.blockSize() <= 0 || bps <= 0)
        return std::nullopt;
    const size_t need = sizeof(BTNodeDescriptor_) + sizeof(BTHeaderRecord);
    const int32_t sectors = static_cast<int32_t>((need + static_cast<size_t>(bps) - 1) / static_cast<size_t>(bps));
    std::vector<uint8_t> bytes(static_cast<size_t>(sectors) * static_cast<size_t>(bps), 0);
    const uint64_t block = extents[0].startBlock;
    const uint64_t spb = static_cast<uint64_t>(media.blockSize());
    if (block > (UINT64_MAX - media.HPlusVolStart) / spb)
        return std::nullopt;
    media.readSector(media.HPlusVolStart + block * spb, sectors, bytes.data());
    const auto header = HFSPlusBTreeNode(bytes).headerRecord();
    if (!header)
        return std::nullopt;
    const int32_t nodeSectors = media.hfsPlusSectorsFor(header->nodeSize, kSmallestNode, kLargestNode);
    if (nodeSectors == 0)
        return std::nullopt;
    return std::pair{*header, nodeSectors};
}

} // namespace

namespace {

// A B-tree file's extents from the volume header, kept to the volume; true when its first
// extent, where the header node lies, is still among them (not a hole).
bool headerExtentsInVolume(const HFSPlusForkData_& fork, uint32_t blockBytes, uint64_t volumeBlocks,
                           std::vector<Extent>& out) {
    const std::vector<Extent> listed = usedExtents(fork);
    out = forkExtentsInVolume(listed, fork, blockBytes, volumeBlocks);
    return !out.empty() && !isHole(out[0]) && out[0].startBlock == listed[0].startBlock;
}

} // namespace

bool DMedia::loadExtentsTree(uint64_t volumeBlocks) {
    extNodeSize = 0;
    extRootNode = 0;
    if (!headerExtentsInVolume(vib.extentsFile, vib.blockSize, volumeBlocks, extentsExt))
        return false;
    const auto header = headerNodeOf(*this, extentsExt);
    if (!header)
        return false;
    extNodeSize = header->second;
    extRootNode = header->first.rootNode;
    return true;
}

std::optional<BTHeaderRecord> DMedia::loadCatalogTree(uint64_t volumeBlocks) {
    catNodeSize = 0;
    catRootNode = 0;
    firstLeafNode = 0;
    if (!headerExtentsInVolume(vib.catalogFile, vib.blockSize, volumeBlocks, catalogExt))
        return std::nullopt;
    const auto header = headerNodeOf(*this, catalogExt);
    if (!header)
        return std::nullopt;
    catNodeSize = header->second;
    catRootNode = header->first.rootNode;
    firstLeafNode = header->first.firstLeafNode;
    return header->first;
}

void DMedia::completeCatalogExtents(uint64_t volumeBlocks, const std::function<bool()>& stopped) {
    // The overflow records go on from the file block the header's descriptors reach, whether
    // or not those lie inside the volume.
    std::vector<Extent> extents = usedExtents(vib.catalogFile);
    uint64_t sum = 0;
    for (const Extent& e : extents)
        sum += e.blockCount;
    const uint32_t total = vib.catalogFile.totalBlocks;
    if (sum < total) {
        // The catalog file's own ID; its data fork.
        if (auto more = extentsForID(4, 0, static_cast<uint32_t>(sum), total, stopped))
            extents.insert(extents.end(), more->begin(), more->end());
    }
    catalogExt = forkExtentsInVolume(extents, vib.catalogFile, vib.blockSize, volumeBlocks);
}

DMedia::HFSPlusTrees DMedia::loadHFSPlusTrees(uint64_t volumeSectors) {
    HFSPlusTrees trees;
    catalogExt.clear();
    extentsExt.clear();
    // Nothing of an earlier volume may steer the lookups of this one.
    extNodeSize = catNodeSize = 0;
    extRootNode = catRootNode = firstLeafNode = 0;
    if (!takeHFSPlusBlockSize())
        return trees;
    const uint64_t volumeBlocks = volumeSectors / static_cast<uint64_t>(blockSize());
    trees.extentsHeader = loadExtentsTree(volumeBlocks);
    const auto catalog = loadCatalogTree(volumeBlocks);
    completeCatalogExtents(volumeBlocks);
    if (catalog) {
        trees.catalogHeader = true;
        trees.leafRecords = catalog->leafRecords;
        trees.totalNodes = catalog->totalNodes;
        trees.freeNodes = catalog->freeNodes;
    }
    return trees;
}

DMedia::FirstLeaf DMedia::readRootFolderName(std::string& name) {
    HFSPlusNodeReader reader(*this);
    const HFSPlusBTreeNode node = reader.node(firstLeafNode);
    if (!node.valid() || node.bLink() != 0 || !node.isLeafNode())
        return FirstLeaf::Unreadable;
    const auto units = HFSPlusCatalogRecord::rootFolderName(node);
    if (!units)
        return FirstLeaf::NotRoot;
    name = utf16ToUtf8(*units);
    return FirstLeaf::Root;
}
