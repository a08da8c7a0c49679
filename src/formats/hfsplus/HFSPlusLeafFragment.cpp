#include "formats/hfsplus/HFSPlusLeafFragment.h"

#include "common/ByteOrder.h"

namespace hfsfragment {

namespace {

constexpr size_t kDescriptor = 14;
constexpr size_t kFolderRecordSize = 88;
constexpr size_t kFileRecordSize = 248;
constexpr size_t kExtentsRecordStep = 76; // 12-byte key and eight extent descriptors
constexpr uint16_t kExtentKeyLength = 10;
constexpr char16_t kDSStore[] = u".DS_Store";

uint16_t be16(std::span<const uint8_t> b, size_t at) {
    return loadBE16(b.data() + at);
}

void readFork(const uint8_t* p, HFSPlusCatalogRecord::Fork& fork) {
    fork.logicalSize = loadBE64(p);
    fork.totalBlocks = loadBE32(p + 12);
    fork.extents = {};
    for (size_t e = 0; e < 8; ++e)
        fork.extents[e] = {loadBE32(p + 16 + 8 * e), loadBE32(p + 16 + 8 * e + 4)};
}

// The fork's size fits its blocks. More blocks than the size needs are accepted: file systems
// preallocate, and whole clumps stay with a file written in pieces.
bool forkAgrees(const HFSPlusCatalogRecord::Fork& f, uint64_t bytesPerBlock) {
    const uint64_t needed = f.logicalSize / bytesPerBlock + (f.logicalSize % bytesPerBlock != 0 ? 1 : 0);
    return f.totalBlocks >= needed;
}

} // namespace

bool endsCatalogNode(std::span<const uint8_t> s) {
    const size_t n = s.size();
    return n >= 4 && be16(s, n - 2) == kDescriptor && be16(s, n - 4) > kDescriptor;
}

bool isCatalogLeafDescriptor(std::span<const uint8_t> node) {
    if (node.size() < kDescriptor)
        return false;
    const uint16_t records = be16(node, 10);
    return node[8] == 0xFF && node[9] == 1 && records >= 1 && records <= 254 && be16(node, 12) == 0;
}

bool offsetTableIsSound(std::span<const uint8_t> node) {
    if (node.size() < kDescriptor)
        return false;
    const size_t n = node.size();
    const size_t records = be16(node, 10);
    if (kDescriptor + 2 * (records + 1) > n)
        return false;
    const size_t tableStart = n - 2 * (records + 1);
    size_t previous = 0;
    for (size_t i = 0; i <= records; ++i) {
        const size_t at = be16(node, n - 2 * (i + 1));
        if ((i == 0 && at != kDescriptor) || (i > 0 && at <= previous) || at > tableStart)
            return false;
        previous = at;
    }
    return true;
}

bool startsExtentsLeaf(std::span<const uint8_t> s) {
    return s.size() >= kDescriptor + kExtentsRecordStep + 2 && s[8] == 0xFF && s[9] == 1 && be16(s, 10) != 0 &&
           be16(s, 12) == 0 && be16(s, 14) == kExtentKeyLength && be16(s, 14 + kExtentsRecordStep) == kExtentKeyLength;
}

Outcome readCatalogRecord(std::span<const uint8_t> node, uint16_t i, Rules rules, const Geometry& g,
                          HFSPlusCatalogRecord& out) {
    const bool deleted = rules == Rules::DeletedFiles;
    const size_t n = node.size();
    if (n < kDescriptor || g.bytesPerBlock == 0)
        return Outcome::End;
    const uint16_t records = be16(node, 10);
    // Bytes of the node the records may use; below zero for a node claiming many records.
    const int64_t limit = static_cast<int64_t>(n) - 2 * static_cast<int64_t>(records) - 3;
    // The offset entry must lie after the descriptor and inside the node's last sector.
    const size_t entry = 2 * (static_cast<size_t>(i) + 1);
    if (entry > n - kDescriptor || entry > g.bytesPerSector)
        return Outcome::End;
    const int64_t r = be16(node, n - entry);
    if (r < static_cast<int64_t>(kDescriptor) || r + 2 > limit)
        return Outcome::End;
    const uint16_t k = be16(node, static_cast<size_t>(r));
    if (k < 6 || k > 516)
        return deleted ? Outcome::End : Outcome::Skip;
    if (r + 2 + k > limit)
        return Outcome::End;
    const size_t at = static_cast<size_t>(r);
    const uint32_t parentID = loadBE32(node.data() + at + 2);
    if (parentID == 0)
        return Outcome::End;
    const uint16_t nameLength = be16(node, at + 6);
    if (nameLength == 0)
        return Outcome::Skip;
    if (nameLength > 255)
        return deleted ? Outcome::End : Outcome::Skip;
    // The name lies inside its key.
    if (6 + 2 * static_cast<size_t>(nameLength) > k)
        return Outcome::Skip;
    if (r + k + 4 > limit)
        return Outcome::End;
    out.name.assign(nameLength, u'\0');
    for (size_t u = 0; u < nameLength; ++u)
        out.name[u] = static_cast<char16_t>(be16(node, at + 8 + 2 * u));
    if (out.name == kDSStore)
        return Outcome::Skip;
    const size_t rec = at + 2 + k;
    out.recordType = be16(node, rec);
    if (out.recordType != HFSPlusCatalogRecord::kFolder && out.recordType != HFSPlusCatalogRecord::kFile)
        return Outcome::Skip;
    if (parentID == 1)
        return Outcome::Skip;
    const bool folder = out.recordType == HFSPlusCatalogRecord::kFolder;
    const size_t size = folder ? kFolderRecordSize : kFileRecordSize;
    if (static_cast<int64_t>(rec + size) > limit)
        return Outcome::End;
    const uint8_t* p = node.data() + rec;
    out.readIDAndDates(p, parentID);
    const bool dated = out.accessDate != 0 && out.contentModDate != 0 && out.createDate != 0;
    const bool sound = dated && out.id != 0;
    // The sweep finds each record through the offset table, so one that fails here hides
    // nothing after it: the journal's own files, ahead of the root's entries, have no access date.
    if (!sound && !deleted)
        return Outcome::Skip;
    if (folder)
        return sound ? Outcome::Record : Outcome::End;
    if (!dated)
        return Outcome::Skip;
    if (out.id == 0)
        return Outcome::End;
    readFork(p + 88, out.dataFork);
    readFork(p + 168, out.resourceFork);
    if (!forkAgrees(out.dataFork, g.bytesPerBlock) || !forkAgrees(out.resourceFork, g.bytesPerBlock))
        return Outcome::Skip;
    if (!deleted &&
        (out.dataFork.logicalSize >= g.volumeBytes || out.resourceFork.logicalSize >= g.volumeBytes - out.dataFork.logicalSize))
        return Outcome::Skip;
    return Outcome::Record;
}

bool readExtentsRecord(std::span<const uint8_t> node, uint16_t i, ExtentsRecord& out) {
    const size_t n = node.size();
    if (n < kDescriptor || i >= be16(node, 10))
        return false;
    const size_t records = be16(node, 10);
    const size_t r = kDescriptor + kExtentsRecordStep * i;
    // The record lies before the offset table of the node's records.
    if (2 * (records + 1) > n || r + kExtentsRecordStep > n - 2 * (records + 1))
        return false;
    if (be16(node, r) != kExtentKeyLength)
        return false;
    const uint8_t* p = node.data() + r;
    out.forkType = p[2];
    out.fileID = loadBE32(p + 4);
    out.startBlock = loadBE32(p + 8);
    for (size_t e = 0; e < 8; ++e)
        out.extents[e] = {loadBE32(p + 12 + 8 * e), loadBE32(p + 16 + 8 * e)};
    return true;
}

} // namespace hfsfragment
