/*
 * Turns tree nodes into byte records, writes them to a descriptor and reads them back. recordOf
 * fills a node's header through convertNDirToHPDir, then adds name, folder path and extents in the
 * order in which parse walks them. Cut and resumed records start from a zeroed header instead, and
 * the same parse reads them. The offsets are spelled out on both the writing and the reading side,
 * so they must change together.
 */
#include "tree/NodeRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ByteOrder.h"

namespace node_record {

namespace {

void appendUnitsBE(std::vector<uint8_t>& out, const char16_t* units, size_t count) {
    std::vector<char16_t> copy(units, units + count);
    convertHostUniCharArrayToBig(copy.data(), static_cast<int32_t>(count));
    const size_t at = out.size();
    out.resize(at + 2 * count);
    std::memcpy(out.data() + at, copy.data(), 2 * count);
}

std::u16string unitsFromBE(const uint8_t* p, size_t count) {
    std::u16string s(count, u'\0');
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<char16_t>(loadBE16(p + 2 * i));
    return s;
}

uint64_t keyOf(const NewDir* d) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(d));
}

} // namespace

// Each unit is stored high byte first whatever the host's byte order: 0x0041 becomes the bytes 00
// 41. Afterwards the units serve only to be copied out as bytes.
void convertHostUniCharArrayToBig(char16_t* units, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[2];
        storeBE16(b, static_cast<uint16_t>(units[i]));
        std::memcpy(&units[i], b, 2);
    }
}

void convertNDirToHPDir(const NewDir* d, HFSPlusDir& h) {
    h.fill(0);
    uint8_t* p = h.data();
    storeBE64(p + 0, d->fileSize);
    // The start is split over two fields that do not touch: 0x123456789 puts 0x1 at offset 8 and
    // 0x23456789 at offset 24.
    storeBE32(p + 8, static_cast<uint32_t>(d->startSectorOffset >> 32));
    storeBE64(p + 16, d->carvedConfirmed);
    storeBE32(p + 24, static_cast<uint32_t>(d->startSectorOffset));
    storeBE32(p + 28, d->createDate);
    storeBE32(p + 32, d->modDate);
    storeBE32(p + 36, d->parentID);
    storeBE32(p + 40, d->nodeID);
    storeBE32(p + 44, d->fileCount);
    storeBE32(p + 48, d->sectorsPerBlock);
    storeBE32(p + 52, d->childrenCount);
    storeBE32(p + 56, d->childrenArrayCount);
    storeBE32(p + 60, d->extentCount);
    storeBE32(p + 64, d->firstSectorByteOffset);
    storeBE16(p + 68, d->nameLength);
    storeBE16(p + 70, d->pathLength);
    storeBE16(p + 72, d->fileType);
    p[74] = d->selected;
    p[75] = d->isFATEntry;
    p[76] = d->complete;
    p[77] = d->deleted;
    p[78] = d->carvedEnd;
    const uint64_t key = keyOf(d), parent = keyOf(d->pndirPointer);
    std::memcpy(p + 80, &key, 8);
    std::memcpy(p + 88, &parent, 8);
}

namespace {

void appendExtent(std::vector<uint8_t>& out, uint64_t start, uint32_t count) {
    uint8_t cell[kExtentSize];
    storeBE64(cell, start);
    storeBE32(cell + 8, count);
    out.insert(out.end(), cell, cell + kExtentSize);
}

void appendExtents(std::vector<uint8_t>& out, const NewDir* d) {
    // Both the list's end and extentCount stop the loop. With a count of 3, a list of 5 gives 3
    // cells; a list of 2 gives 2, and the header's 3 becomes 2. Offset 60 counts from the start of
    // out, so out must hold this one record with nothing before it.
    uint32_t written = 0;
    for (const ExtP* e = d->extentList; e && written < d->extentCount; e = e->next, ++written)
        appendExtent(out, e->startBlock, e->blockCount);
    // A list shorter than its count: the header must still say what follows it.
    if (written != d->extentCount)
        storeBE32(out.data() + 60, written);
}

// A record of another kind: its header, with only what it carries filled in.
std::vector<uint8_t> otherRecord(uint16_t kind, uint64_t size, uint64_t key, uint32_t extents) {
    // The zero name and path lengths make parse go straight from the header to the extents.
    std::vector<uint8_t> out(kHeaderSize, 0);
    storeBE64(out.data(), size);
    storeBE32(out.data() + 60, extents);
    storeBE16(out.data() + 72, kind);
    std::memcpy(out.data() + 80, &key, 8);
    return out;
}

} // namespace

std::vector<uint8_t> recordOf(const NewDir* d) {
    HFSPlusDir h;
    convertNDirToHPDir(d, h);
    std::vector<uint8_t> out(h.begin(), h.end());
    if (d->nameLength != 0 && d->nameChars)
        appendUnitsBE(out, d->nameChars, d->nameLength);
    // parse makes the same test on the kind, so a file's path length may stand in its header with
    // no path bytes after it.
    if (d->fileType == kFolderType && d->pathLength != 0 && d->pathChars)
        appendUnitsBE(out, d->pathChars, d->pathLength);
    appendExtents(out, d);
    return out;
}

std::vector<uint8_t> cutRecordOf(const NewDir* file) {
    std::vector<uint8_t> out = otherRecord(kCutRecord, file->fileSize, keyOf(file), file->extentCount);
    appendExtents(out, file);
    return out;
}

std::vector<uint8_t> resumedRecord(ResumedAt at) {
    std::vector<uint8_t> out = otherRecord(kResumedRecord, at.unit, 0, 0);
    storeBE32(out.data() + 44, at.died);
    return out;
}

bool writeDir(const NewDir* dir, int fileDesc) {
    return append(recordOf(dir), fileDesc);
}

bool append(std::span<const uint8_t> bytes, int fileDesc) {
    size_t done = 0;
    // write may take only part of the bytes, so each round goes on from done. A call interrupted
    // by a signal is tried again; a result of 0 ends the loop, which could otherwise spin forever.
    // On false, part of the record may already be in the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fileDesc, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Parsed> parse(std::span<const uint8_t> bytes, uint32_t maxExtents) {
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    Parsed r;
    r.fileSize = loadBE64(p);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    r.startSectorOffset = uint64_t{loadBE32(p + 8)} << 32 | loadBE32(p + 24);
    r.carvedConfirmed = loadBE64(p + 16);
    r.createDate = loadBE32(p + 28);
    r.modDate = loadBE32(p + 32);
    r.parentID = loadBE32(p + 36);
    r.nodeID = loadBE32(p + 40);
    r.fileCount = loadBE32(p + 44);
    r.sectorsPerBlock = loadBE32(p + 48);
    r.childrenCount = loadBE32(p + 52);
    r.childrenArrayCount = loadBE32(p + 56);
    const uint32_t extents = loadBE32(p + 60);
    r.firstSectorByteOffset = loadBE32(p + 64);
    const uint16_t nameLength = loadBE16(p + 68), pathLength = loadBE16(p + 70);
    r.fileType = loadBE16(p + 72);
    r.selected = p[74];
    r.isFATEntry = p[75];
    r.complete = p[76];
    r.deleted = p[77];
    r.carvedEnd = p[78];
    std::memcpy(&r.nodeKey, p + 80, 8);
    std::memcpy(&r.parentKey, p + 88, 8);
    if (extents > maxExtents)
        return std::nullopt;
    size_t at = kHeaderSize;
    const size_t pathUnits = r.fileType == kFolderType ? pathLength : 0;
    // A folder with a 3-unit name, a 5-unit path and 2 extents needs 96 + 6 + 10 + 24 = 136 bytes.
    // This one test covers the reads below. Extra bytes are allowed: recordSize tells the caller
    // where this record ends.
    const size_t need = at + 2 * size_t{nameLength} + 2 * pathUnits + kExtentSize * size_t{extents};
    if (bytes.size() < need)
        return std::nullopt;
    r.name = unitsFromBE(p + at, nameLength);
    at += 2 * size_t{nameLength};
    r.path = unitsFromBE(p + at, pathUnits);
    at += 2 * pathUnits;
    for (uint32_t i = 0; i < extents; ++i, at += kExtentSize)
        r.extents.emplace_back(loadBE64(p + at), loadBE32(p + at + 8));
    r.recordSize = at;
    return r;
}

} // namespace node_record
