/*
 * Reads one catalog leaf record into host-order fields and turns down records that do not hold
 * together. The checks follow the bytes: offset, key, name, record type, record length, then dates
 * and fork sizes, with each range tested before it is loaded. SearchList mode adds tighter limits
 * to the same path. The output is filled along the way, so it means something only when read()
 * returns true.
 */
#include "formats/hfsplus/HFSPlusCatalogRecord.h"

namespace {

constexpr size_t kFolderRecordSize = 88;
constexpr size_t kFileRecordSize = 248;
constexpr uint16_t kMaxNameLength = 255;
constexpr char16_t kDSStore[] = u".DS_Store";

// The size is at 0, the block count at 12 and eight 8-byte extents start at 16. Slots after the
// end of the list are not written, so the fork must have been cleared before.
void readFork(const uint8_t* p, HFSPlusCatalogRecord::Fork& fork) {
    fork.logicalSize = loadBE64(p);
    fork.totalBlocks = loadBE32(p + 12);
    // A zero start block ends the extent list.
    for (size_t e = 0; e < 8; ++e) {
        const uint32_t start = loadBE32(p + 16 + 8 * e);
        if (start == 0)
            break;
        fork.extents[e] = {start, loadBE32(p + 16 + 8 * e + 4)};
    }
}

// The name lies inside the key, and the key inside the record space.
bool keyFits(const HFSPlusBTreeNode& leaf, size_t at, uint16_t keyLength, uint16_t nameLength) {
    // The 6 covers the parent ID and the name length; the key length leaves out its own 2 bytes. A
    // 9-unit name needs a key length of at least 6 + 18 = 24, and then 26 bytes in the node.
    return nameLength <= kMaxNameLength && 6 + 2 * static_cast<size_t>(nameLength) <= keyLength &&
           leaf.holds(at, 2 + static_cast<size_t>(keyLength));
}

// Call only after keyFits(), because at() does no check of its own. The units start 8 bytes in,
// after key length, parent ID and name length.
std::u16string nameAt(const HFSPlusBTreeNode& leaf, size_t at, uint16_t nameLength) {
    std::u16string name(nameLength, u'\0');
    for (size_t u = 0; u < nameLength; ++u)
        name[u] = static_cast<char16_t>(loadBE16(leaf.at(at + 8 + 2 * u)));
    return name;
}

uint64_t blocksFor(uint64_t bytes, uint64_t bytesPerBlock) {
    // Rounds up without adding to the size first, which could wrap near the 64-bit limit: 4097
    // bytes in 4096-byte blocks take 2.
    return bytes / bytesPerBlock + (bytes % bytesPerBlock != 0 ? 1 : 0);
}

// Sizes fit the blocks that hold them, and the blocks fit the volume. A fork may hold more
// blocks than its size needs: file systems preallocate (whole clumps stay with a file that
// was written in pieces), so only too few blocks make a record implausible.
bool sizesAgree(const HFSPlusCatalogRecord& r, const HFSPlusCatalogRecord::Geometry& g) {
    const uint64_t data = r.dataFork.logicalSize;
    const uint64_t rsrc = r.resourceFork.logicalSize;
    const uint64_t bpb = g.bytesPerBlock;
    const uint64_t volumeBlocks = g.volumeBytes / bpb;
    // Subtracting avoids the overflow that data + rsrc could have, and the first test keeps the
    // difference above zero.
    if (data >= g.volumeBytes || rsrc >= g.volumeBytes - data)
        return false;
    return r.dataFork.totalBlocks >= blocksFor(data, bpb) &&
           r.resourceFork.totalBlocks >= blocksFor(rsrc, bpb) &&
           static_cast<uint64_t>(r.dataFork.totalBlocks) + r.resourceFork.totalBlocks <= volumeBlocks;
}

} // namespace

bool HFSPlusCatalogRecord::read(const HFSPlusBTreeNode& leaf, uint16_t i, Mode mode, const Geometry& g,
                                HFSPlusCatalogRecord& out) {
    const bool strict = mode == Mode::SearchList;
    const size_t n = leaf.bytes().size();
    // The walk's own record limit; may be below zero for a node claiming many records.
    const int64_t limit = static_cast<int64_t>(n) - 2 * static_cast<int64_t>(leaf.numRecords()) - 3;
    // Entry i of the offset table must lie in the node's last sector: with 512 bytes, record 255
    // still passes and 256 does not.
    if (strict && 2 * (static_cast<size_t>(i) + 1) > g.bytesPerSector)
        return false;
    const size_t at = leaf.recordOffset(i);
    // An offset of 0 is how recordOffset() reports failure. The 8 bytes are the fixed part of the
    // key, read next.
    if (at == 0 || !leaf.holds(at, 8))
        return false;
    const uint16_t keyLength = loadBE16(leaf.at(at));
    const uint32_t parentID = loadBE32(leaf.at(at + 2));
    const uint16_t nameLength = loadBE16(leaf.at(at + 6));
    const int64_t off = static_cast<int64_t>(at);
    // The longest key is 6 + 2 x 255 = 516. The limit is signed so that a node claiming too many
    // records fails here instead of wrapping; 20 records in 4096 bytes give 4096 - 40 - 3 = 4053.
    if (strict &&
        (off + 2 > limit || keyLength < 6 || keyLength > 516 || off + 2 + keyLength > limit || parentID == 0))
        return false;
    // Thread records have keys without a name, so this passes over them too.
    if (nameLength == 0 || !keyFits(leaf, at, keyLength, nameLength))
        return false;
    if (strict && off + keyLength + 4 > limit)
        return false;
    out.name = nameAt(leaf, at, nameLength);
    if (out.name == kDSStore)
        return false;

    const size_t rec = at + 2 + keyLength;
    if (!leaf.holds(rec, 2))
        return false;
    out.recordType = loadBE16(leaf.at(rec));
    // Parent 1 belongs to the root folder itself, whose name rootFolderName() reads instead.
    if ((out.recordType != kFolder && out.recordType != kFile) || parentID == 1)
        return false;
    const size_t recordSize = out.recordType == kFolder ? kFolderRecordSize : kFileRecordSize;
    if (!leaf.holds(rec, recordSize))
        return false;
    if (strict && off + keyLength + static_cast<int64_t>(recordSize) + 2 > limit)
        return false;

    const uint8_t* p = leaf.at(rec);
    // Must come before readFork(), as it clears what an earlier record left in the forks.
    out.readIDAndDates(p, parentID);
    if (strict && (out.accessDate == 0 || out.contentModDate == 0 || out.createDate == 0 || out.id == 0))
        return false;
    if (out.recordType == kFile) {
        readFork(p + 88, out.dataFork);
        readFork(p + 168, out.resourceFork);
        if (!sizesAgree(out, g))
            return false;
    }
    return true;
}

// One set of offsets serves folders and files. The record type and name are left as they were.
void HFSPlusCatalogRecord::readIDAndDates(const uint8_t* record, uint32_t keyParentID) {
    parentID = keyParentID;
    id = loadBE32(record + 8);
    createDate = loadBE32(record + 12);
    contentModDate = loadBE32(record + 16);
    accessDate = loadBE32(record + 24);
    dataFork = {};
    resourceFork = {};
}

// An empty name in a matching record comes back as an empty string, not as nothing.
std::optional<std::u16string> HFSPlusCatalogRecord::rootFolderName(const HFSPlusBTreeNode& firstLeaf) {
    const size_t at = firstLeaf.recordOffset(0);
    if (at == 0 || !firstLeaf.holds(at, 8))
        return std::nullopt;
    const uint16_t keyLength = loadBE16(firstLeaf.at(at));
    const uint16_t nameLength = loadBE16(firstLeaf.at(at + 6));
    if (loadBE32(firstLeaf.at(at + 2)) != 1 || !keyFits(firstLeaf, at, keyLength, nameLength))
        return std::nullopt;
    const size_t rec = at + 2 + keyLength;
    if (!firstLeaf.holds(rec, kFolderRecordSize) || loadBE16(firstLeaf.at(rec)) != kFolder ||
        loadBE32(firstLeaf.at(rec + 8)) != 2)
        return std::nullopt;
    return nameAt(firstLeaf, at, nameLength);
}
