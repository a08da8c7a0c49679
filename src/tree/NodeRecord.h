#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tree/NewDir.h"

// One node of the result tree as the system's own files store it: a 96-byte HFSPlusDir
// header, the name (UTF-16BE), for a folder its path (UTF-16BE), then each extent as a
// big-endian 64-bit start and a 32-bit count. No length field, no terminator: the header
// gives every length.
//
// HFSPlusDir, big-endian but for the two node keys (host order):
//     0  8  file size                    48  4  sectors per block
//     8  4  start sector offset, high 32 52  4  entries in subtree (childrenCount)
//    12  4  reserved, zero               56  4  children (childrenArrayCount)
//    16  8  carved: bytes confirmed
//    24  4  start sector offset, low 32  60  4  extents
//    28  4  creation date                64  4  byte offset of the data in its first sector
//    32  4  modification date            68  2  name length   70  2  path length
//    36  4  parent ID                    72  2  kind (1 folder, 2 file)
//    40  4  node ID                      74  1  marked  75 FAT entry  76 complete  77 deleted
//    44  4  file count                   78  1  carved end 79 reserved  80 8 node key  88 8 parent key
// The node key is the node's address; a reader only matches parent keys against the keys
// of the records read before.
//
// A carving pass appends two more kinds of record in the same layout, told apart by the kind:
// a cut (the key of a file recorded before; its size and extents from now on) and the unit a
// resumed pass started from (in the size field), with how many resumes from that unit died
// before their first checkpoint ahead of it (in the file count field).
namespace node_record {

constexpr size_t kHeaderSize = 96;
constexpr size_t kExtentSize = 12;

using HFSPlusDir = std::array<uint8_t, kHeaderSize>;

constexpr uint16_t kCutRecord = 3;
constexpr uint16_t kResumedRecord = 4;

// Volume::convertNDir:toHPDir:
void convertNDirToHPDir(const NewDir* dir, HFSPlusDir& header);
// Swaps the two bytes of each of the first count units in place; nothing for count <= 0.
void convertHostUniCharArrayToBig(char16_t* units, int32_t count);
// The node's whole record. The node itself is not changed.
std::vector<uint8_t> recordOf(const NewDir* dir);
// Volume::writeDir:fileDesc: appends the record at the descriptor's position. The result
// says whether all of it was written; callers of the scan do not act on it.
bool writeDir(const NewDir* dir, int fileDesc);
// The other kinds; append writes any record at the descriptor's position.
std::vector<uint8_t> cutRecordOf(const NewDir* file);
// Where a resumed pass started, and how many resumes from that unit died before it.
struct ResumedAt {
    uint64_t unit = 0;
    uint32_t died = 0;
    bool operator==(const ResumedAt&) const = default;
};
std::vector<uint8_t> resumedRecord(ResumedAt at);
bool append(std::span<const uint8_t> record, int fileDesc);

// One record read back, every length checked against the bytes.
struct Parsed {
    uint64_t fileSize = 0;
    uint64_t startSectorOffset = 0;
    uint64_t carvedConfirmed = 0;
    uint32_t createDate = 0, modDate = 0, parentID = 0, nodeID = 0, fileCount = 0;
    uint32_t sectorsPerBlock = 0, childrenCount = 0, childrenArrayCount = 0;
    uint32_t firstSectorByteOffset = 0;
    uint16_t fileType = 0;
    uint8_t selected = 0, isFATEntry = 0, complete = 0, deleted = 0, carvedEnd = 0;
    uint64_t nodeKey = 0, parentKey = 0;
    std::u16string name, path;
    std::vector<std::pair<uint64_t, uint32_t>> extents; // start, count
    size_t recordSize = 0;
};
// None when the bytes end before the record does (a truncated record at a file's end).
// maxExtents bounds the extent count a header may claim.
std::optional<Parsed> parse(std::span<const uint8_t> bytes, uint32_t maxExtents = 1u << 20);

} // namespace node_record
