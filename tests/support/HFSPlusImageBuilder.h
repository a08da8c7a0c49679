#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Small HFS+ volumes laid out byte by byte in a test, for the faults the real images lack.
namespace hfsfixture {

using Bytes = std::vector<uint8_t>;
using ExtentList = std::vector<std::pair<uint32_t, uint32_t>>; // (start block, block count)

void putBE16(Bytes& b, size_t at, uint16_t v);
void putBE32(Bytes& b, size_t at, uint32_t v);
void putBE64(Bytes& b, size_t at, uint64_t v);

// One B-tree node of size bytes: descriptor, records packed from byte 14, offset table.
class Node {
public:
    Node(size_t size, uint8_t kind, uint8_t height, uint32_t fLink = 0, uint32_t bLink = 0);
    Node& add(const Bytes& record);
    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 14;
    uint16_t count_ = 0;
};

Node headerNode(size_t nodeSize, uint16_t depth, uint32_t root, uint32_t leafRecords, uint32_t firstLeaf,
                uint32_t lastLeaf, uint32_t totalNodes);
Bytes extentKey(uint32_t fileID, uint8_t forkType, uint32_t startBlock);
Bytes extentRecord(const ExtentList& extents);
Bytes catalogKey(uint32_t parentID, const std::u16string& name);
Bytes folderRecord(uint32_t folderID, uint32_t date = 0x10000000);
Bytes fileRecord(uint32_t fileID, uint64_t logicalSize, uint32_t totalBlocks, const ExtentList& extents,
                 uint32_t date = 0x10000000);
Bytes cat(Bytes a, const Bytes& b);

// A volume of totalBlocks allocation blocks of blockSize bytes on 512-byte sectors, with
// its header at byte 1024 and its alternate 1024 bytes before the end.
class Volume {
public:
    Volume(uint32_t blockSize, uint32_t totalBlocks);
    // Places the nodes of a B-tree file from startBlock on and lists it in the header.
    void setExtentsFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize);
    void setCatalogFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize);
    void put(uint32_t block, const Bytes& data);
    // Writes the volume header (signature H+) into both places.
    void finish();
    Bytes header; // 512 bytes
    Bytes image;
    uint32_t blockSize;

private:
    void placeFork(size_t forkOffset, uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize);
};

} // namespace hfsfixture
