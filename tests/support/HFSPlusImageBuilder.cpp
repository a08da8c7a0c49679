#include "HFSPlusImageBuilder.h"

#include <cstring>
#include <stdexcept>

namespace hfsfixture {

void putBE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void putBE32(Bytes& b, size_t at, uint32_t v) {
    putBE16(b, at, static_cast<uint16_t>(v >> 16));
    putBE16(b, at + 2, static_cast<uint16_t>(v));
}
void putBE64(Bytes& b, size_t at, uint64_t v) {
    putBE32(b, at, static_cast<uint32_t>(v >> 32));
    putBE32(b, at + 4, static_cast<uint32_t>(v));
}

Node::Node(size_t size, uint8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink) : bytes_(size, 0) {
    putBE32(bytes_, 0, fLink);
    putBE32(bytes_, 4, bLink);
    bytes_[8] = kind;
    bytes_[9] = height;
    putBE16(bytes_, bytes_.size() - 2, 14);
}

Node& Node::add(const Bytes& record) {
    if (used_ + record.size() + 2 * (static_cast<size_t>(count_) + 2) > bytes_.size())
        throw std::length_error("records do not fit the node");
    std::memcpy(&bytes_[used_], record.data(), record.size());
    used_ += record.size();
    ++count_;
    putBE16(bytes_, 10, count_);
    putBE16(bytes_, bytes_.size() - 2 * (count_ + 1), static_cast<uint16_t>(used_)); // free-space offset
    return *this;
}

Node headerNode(size_t nodeSize, uint16_t depth, uint32_t root, uint32_t leafRecords, uint32_t firstLeaf,
                uint32_t lastLeaf, uint32_t totalNodes) {
    Node n(nodeSize, 1, 0);
    Bytes h(106, 0);
    putBE16(h, 0, depth);
    putBE32(h, 2, root);
    putBE32(h, 6, leafRecords);
    putBE32(h, 10, firstLeaf);
    putBE32(h, 14, lastLeaf);
    putBE16(h, 18, static_cast<uint16_t>(nodeSize));
    putBE32(h, 22, totalNodes);
    n.add(h).add(Bytes(128, 0)).add(Bytes(nodeSize - 14 - 106 - 128 - 8, 0));
    return n;
}

Bytes extentKey(uint32_t fileID, uint8_t forkType, uint32_t startBlock) {
    Bytes k(12, 0);
    putBE16(k, 0, 10);
    k[2] = forkType;
    putBE32(k, 4, fileID);
    putBE32(k, 8, startBlock);
    return k;
}

Bytes extentRecord(const ExtentList& extents) {
    Bytes r(64, 0);
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        putBE32(r, 8 * i, extents[i].first);
        putBE32(r, 8 * i + 4, extents[i].second);
    }
    return r;
}

Bytes catalogKey(uint32_t parentID, const std::u16string& name) {
    Bytes k(8 + 2 * name.size(), 0);
    putBE16(k, 0, static_cast<uint16_t>(6 + 2 * name.size()));
    putBE32(k, 2, parentID);
    putBE16(k, 6, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        putBE16(k, 8 + 2 * i, name[i]);
    return k;
}

namespace {
void putDates(Bytes& r, uint32_t date) {
    for (size_t at = 12; at < 32; at += 4)
        putBE32(r, at, date);
}
} // namespace

Bytes folderRecord(uint32_t folderID, uint32_t date) {
    Bytes r(88, 0);
    putBE16(r, 0, 1);
    putBE32(r, 8, folderID);
    putDates(r, date);
    return r;
}

Bytes fileRecord(uint32_t fileID, uint64_t logicalSize, uint32_t totalBlocks, const ExtentList& extents,
                 uint32_t date) {
    Bytes r(248, 0);
    putBE16(r, 0, 2);
    putBE32(r, 8, fileID);
    putDates(r, date);
    putBE64(r, 88, logicalSize);
    putBE32(r, 88 + 12, totalBlocks);
    const Bytes ext = extentRecord(extents);
    std::memcpy(&r[88 + 16], ext.data(), ext.size());
    return r;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Volume::Volume(uint32_t blockSize_, uint32_t totalBlocks)
    : header(512, 0), image(static_cast<size_t>(blockSize_) * totalBlocks, 0), blockSize(blockSize_) {
    putBE16(header, 0, 0x482B);
    putBE16(header, 2, 4);
    putBE32(header, 40, blockSize);
    putBE32(header, 44, totalBlocks);
}

void Volume::put(uint32_t block, const Bytes& data) {
    std::memcpy(&image[static_cast<size_t>(block) * blockSize], data.data(), data.size());
}

void Volume::placeFork(size_t forkOffset, uint32_t startBlock, const std::vector<Node>& nodes,
                       uint32_t nodeSize) {
    const size_t bytes = nodes.size() * nodeSize;
    const uint32_t blocks = static_cast<uint32_t>((bytes + blockSize - 1) / blockSize);
    for (size_t i = 0; i < nodes.size(); ++i)
        std::memcpy(&image[static_cast<size_t>(startBlock) * blockSize + i * nodeSize],
                    nodes[i].bytes().data(), nodeSize);
    putBE64(header, forkOffset, static_cast<uint64_t>(blocks) * blockSize);
    putBE32(header, forkOffset + 12, blocks);
    putBE32(header, forkOffset + 16, startBlock);
    putBE32(header, forkOffset + 20, blocks);
}

void Volume::setExtentsFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize) {
    placeFork(192, startBlock, nodes, nodeSize);
}

void Volume::setCatalogFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize) {
    placeFork(272, startBlock, nodes, nodeSize);
}

void Volume::finish() {
    std::memcpy(&image[1024], header.data(), header.size());
    std::memcpy(&image[image.size() - 1024], header.data(), header.size());
}

} // namespace hfsfixture
