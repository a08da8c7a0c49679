#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// HFS+ volumes laid out byte by byte, for the tests' faults that the real images lack and for
// the benchmarks' generated volumes. Needs nothing but the standard library, so that the
// benchmarks build it too.
namespace hfsfixture {

using Bytes = std::vector<uint8_t>;
using ExtentList = std::vector<std::pair<uint32_t, uint32_t>>; // (start block, block count)

void putBE16(Bytes& b, size_t at, uint16_t v);
void putBE32(Bytes& b, size_t at, uint32_t v);
void putBE64(Bytes& b, size_t at, uint64_t v);
uint16_t getBE16(const Bytes& b, size_t at);

// One B-tree node of size bytes: descriptor, records packed from byte 14, offset table.
class Node {
public:
    Node(size_t size, uint8_t kind, uint8_t height, uint32_t fLink = 0, uint32_t bLink = 0);
    Node& add(const Bytes& record);
    // Whether a record of that many bytes still fits.
    bool fits(size_t recordSize) const;
    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 14;
    uint16_t count_ = 0;
};

Node headerNode(size_t nodeSize, uint16_t depth, uint32_t root, uint32_t leafRecords, uint32_t firstLeaf,
                uint32_t lastLeaf, uint32_t totalNodes, uint32_t freeNodes = 0);
Bytes extentKey(uint32_t fileID, uint8_t forkType, uint32_t startBlock);
Bytes extentRecord(const ExtentList& extents);
Bytes catalogKey(uint32_t parentID, const std::u16string& name);
Bytes folderRecord(uint32_t folderID, uint32_t date = 0x10000000);
Bytes fileRecord(uint32_t fileID, uint64_t logicalSize, uint32_t totalBlocks, const ExtentList& extents,
                 uint32_t date = 0x10000000);
// A folder (type 3) or file (type 4) thread record.
Bytes threadRecord(uint16_t type, uint32_t parentID, const std::u16string& name);
Bytes cat(Bytes a, const Bytes& b);

// One record of a catalog leaf: its key's parent and name, and the record after the key.
struct CatalogEntry {
    uint32_t parentID;
    std::u16string name;
    Bytes body;
};
// A whole catalog B-tree for entries given in key order: the header node (node 0), the leaves
// from node 1 on, chained by their links, and index levels above them up to one root.
std::vector<Node> catalogTree(const std::vector<CatalogEntry>& entries, size_t nodeSize);

// A volume of totalBlocks allocation blocks of blockSize bytes on 512-byte sectors, with its
// header at byte 1024 and its alternate 1024 bytes before the end. Only what is placed is
// held, so a large volume costs no more memory than its structures.
class Volume {
public:
    Volume(uint32_t blockSize, uint32_t totalBlocks);
    // Places the nodes of a B-tree file from startBlock on and lists it in the header; the file
    // spans `blocks` blocks when given, else as many as the nodes need.
    void setExtentsFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize, uint32_t blocks = 0);
    void setCatalogFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize, uint32_t blocks = 0);
    // A catalog file in up to eight extents, listed in the header in that order; each node is
    // placed where its number falls in them (node n at byte n × nodeSize of the file).
    void setCatalogFile(const ExtentList& extents, const std::vector<std::pair<uint32_t, Node>>& nodes,
                        uint32_t nodeSize);
    void put(uint64_t block, const Bytes& data);
    // Writes the volume header (signature H+) into both places.
    void finish();
    uint64_t sizeInBytes() const { return static_cast<uint64_t>(blockSize) * totalBlocks; }
    // The whole volume in memory, or written to a file (sparse where nothing was placed).
    Bytes bytes() const;
    void write(const std::filesystem::path& path, uint64_t atByte = 0) const;

    Bytes header; // 512 bytes; a plausible volume's fields are filled in
    uint32_t blockSize;
    uint32_t totalBlocks;

private:
    void placeFork(size_t forkOffset, uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize,
                   uint32_t blocks);
    std::vector<std::pair<uint64_t, Bytes>> placed_; // byte offset and bytes, in the order placed
};

// A leaf of nodeSize bytes that only a reader taking a hole in a B-tree file's extents for
// block 0 of the volume would meet: its first record names the root folder `name`, the next a
// file of folder parentID. Its reserved field is not zero, so the advanced sweep, which looks
// for leaves anywhere, refuses it.
Node decoyLeaf(size_t nodeSize, const std::u16string& name, uint32_t parentID, uint32_t fileID,
               uint32_t dataBlock);

// The smallest volume the lost-volume scan and the partition naming accept: header, an empty
// extents-overflow tree and a catalog whose one leaf holds the root folder's record.
Bytes minimalVolume(uint32_t blockSize, uint32_t totalBlocks, uint32_t createDate, const std::u16string& name);

} // namespace hfsfixture
