/*
 * Builds HFS+ structures from the inside out: keys and records are joined into byte strings,
 * packed into B-tree nodes, and the nodes placed as files of a volume. The volume keeps a list of
 * byte offsets and data beside a header that the file setters fill in. Finishing appends that
 * header to the list twice, so it comes after the setters and any edit of the header. The list is
 * then played back in order, into memory or into a file, and a later entry overwrites an earlier
 * one.
 */
#include "HFSPlusImageBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace hfsfixture {

// The wider writers are built on this one, so each store is bounds-checked by at() and throws past
// the end; the buffer is never grown.
void putBE16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<uint8_t>(v);
}
void putBE32(Bytes& b, size_t at, uint32_t v) {
    putBE16(b, at, static_cast<uint16_t>(v >> 16));
    putBE16(b, at + 2, static_cast<uint16_t>(v));
}
void putBE64(Bytes& b, size_t at, uint64_t v) {
    putBE32(b, at, static_cast<uint32_t>(v >> 32));
    putBE32(b, at + 4, static_cast<uint32_t>(v));
}
uint16_t getBE16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

Node::Node(size_t size, uint8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink) : bytes_(size, 0) {
    putBE32(bytes_, 0, fLink);
    putBE32(bytes_, 4, bLink);
    bytes_[8] = kind;
    bytes_[9] = height;
    // The offset table grows back from the node's end. Its first entry says that record 0 starts
    // at 14, right after the descriptor.
    putBE16(bytes_, bytes_.size() - 2, 14);
}

bool Node::fits(size_t recordSize) const {
    // One more record needs count_ + 2 table entries: one for each record and one for the free
    // space. An empty 512-byte node thus takes a record of up to 494 bytes (14 + 494 + 4).
    return used_ + recordSize + 2 * (static_cast<size_t>(count_) + 2) <= bytes_.size();
}

Node& Node::add(const Bytes& record) {
    if (!fits(record.size()))
        throw std::length_error("records do not fit the node");
    std::memcpy(&bytes_[used_], record.data(), record.size());
    used_ += record.size();
    ++count_;
    putBE16(bytes_, 10, count_);
    // This entry also becomes the start of the next record. After a 12-byte record in a 512-byte
    // node, byte 510 holds 14 and byte 508 holds 26.
    putBE16(bytes_, bytes_.size() - 2 * (count_ + 1), static_cast<uint16_t>(used_)); // free-space offset
    return *this;
}

Node headerNode(size_t nodeSize, uint16_t depth, uint32_t root, uint32_t leafRecords, uint32_t firstLeaf,
                uint32_t lastLeaf, uint32_t totalNodes, uint32_t freeNodes) {
    Node n(nodeSize, 1, 0);
    Bytes h(106, 0);
    putBE16(h, 0, depth);
    putBE32(h, 2, root);
    putBE32(h, 6, leafRecords);
    putBE32(h, 10, firstLeaf);
    putBE32(h, 14, lastLeaf);
    putBE16(h, 18, static_cast<uint16_t>(nodeSize));
    putBE32(h, 22, totalNodes);
    putBE32(h, 26, freeNodes);
    // The third record fills the node exactly, with 8 bytes kept for four offsets: 256 bytes in a
    // 512-byte node. It is the node map and stays zero, so it marks no node as used. A node below
    // 256 bytes would make the subtraction wrap.
    n.add(h).add(Bytes(128, 0)).add(Bytes(nodeSize - 14 - 106 - 128 - 8, 0));
    return n;
}

Bytes extentKey(uint32_t fileID, uint8_t forkType, uint32_t startBlock) {
    Bytes k(12, 0);
    // The key length leaves out its own two bytes, hence 10 in a key of 12.
    putBE16(k, 0, 10);
    k[2] = forkType;
    putBE32(k, 4, fileID);
    putBE32(k, 8, startBlock);
    return k;
}

Bytes extentRecord(const ExtentList& extents) {
    // Eight slots of start and count; unused ones stay zero, and extents after the eighth are
    // dropped without an error.
    Bytes r(64, 0);
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        putBE32(r, 8 * i, extents[i].first);
        putBE32(r, 8 * i + 4, extents[i].second);
    }
    return r;
}

Bytes catalogKey(uint32_t parentID, const std::u16string& name) {
    Bytes k(8 + 2 * name.size(), 0);
    // Six bytes of parent ID and name length, plus the name: a three-letter name gives length 12
    // in a key of 14 bytes. The name's units are stored as given, with no normalization.
    putBE16(k, 0, static_cast<uint16_t>(6 + 2 * name.size()));
    putBE32(k, 2, parentID);
    putBE16(k, 6, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        putBE16(k, 8 + 2 * i, name[i]);
    return k;
}

namespace {
void putDates(Bytes& r, uint32_t date) {
    // Five dates at bytes 12 to 28, at the same place in folder and file records.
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
    // The data fork starts at byte 88. Its block total is stored as passed, not summed from the
    // extents, so a caller can make the two disagree. The resource fork from byte 168 on stays
    // zero.
    putBE32(r, 88 + 12, totalBlocks);
    const Bytes ext = extentRecord(extents);
    std::memcpy(&r[88 + 16], ext.data(), ext.size());
    return r;
}

Bytes threadRecord(uint16_t type, uint32_t parentID, const std::u16string& name) {
    Bytes r(10 + 2 * name.size(), 0);
    putBE16(r, 0, type);
    putBE32(r, 4, parentID);
    putBE16(r, 8, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        putBE16(r, 10 + 2 * i, name[i]);
    return r;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {

// Records packed into the nodes of one level, and the first key of each node.
struct Level {
    std::vector<Node> nodes;
    std::vector<Bytes> firstKeys;
};

Level pack(const std::vector<Bytes>& records, const std::vector<Bytes>& keys, size_t nodeSize, uint8_t kind,
           uint8_t height) {
    Level out;
    for (size_t i = 0; i < records.size();) {
        Node node(nodeSize, kind, height);
        out.firstKeys.push_back(keys[i]);
        // Without this check a record too large for an empty node would never be added, and the
        // outer loop would not end.
        if (!node.fits(records[i].size()))
            throw std::length_error("a record larger than a node");
        while (i < records.size() && node.fits(records[i].size()))
            node.add(records[i++]);
        out.nodes.push_back(std::move(node));
    }
    return out;
}

} // namespace

std::vector<Node> catalogTree(const std::vector<CatalogEntry>& entries, size_t nodeSize) {
    std::vector<Bytes> records, keys;
    for (const CatalogEntry& e : entries) {
        keys.push_back(catalogKey(e.parentID, e.name));
        records.push_back(cat(keys.back(), e.body));
    }
    std::vector<Level> levels{pack(records, keys, nodeSize, 0xFF, 1)};
    // Node 0 is the header node, so leaves are numbered from 1 and each index level follows the
    // level below it.
    std::vector<uint32_t> levelStart{1};
    uint32_t next = 1 + static_cast<uint32_t>(levels[0].nodes.size());
    while (levels.back().nodes.size() > 1) {
        const Level& below = levels.back();
        std::vector<Bytes> index;
        for (size_t n = 0; n < below.nodes.size(); ++n) {
            // An index record is the first key of a child node followed by that child's four-byte
            // number.
            Bytes r = below.firstKeys[n];
            r.resize(r.size() + 4);
            putBE32(r, r.size() - 4, levelStart.back() + static_cast<uint32_t>(n));
            index.push_back(std::move(r));
        }
        // `below` refers into levels and may dangle once this push_back has moved the vector, so
        // it isn't used afterwards.
        levels.push_back(pack(index, below.firstKeys, nodeSize, 0, static_cast<uint8_t>(levels.size() + 1)));
        levelStart.push_back(next);
        next += static_cast<uint32_t>(levels.back().nodes.size());
    }
    for (size_t l = 0; l < levels.size(); ++l) {
        std::vector<Node>& nodes = levels[l].nodes;
        for (size_t n = 0; n < nodes.size(); ++n) {
            const uint32_t self = levelStart[l] + static_cast<uint32_t>(n);
            // Links join nodes of the same level only, and zero marks either end of the chain.
            putBE32(nodes[n].bytes(), 0, n + 1 < nodes.size() ? self + 1 : 0);
            putBE32(nodes[n].bytes(), 4, n > 0 ? self - 1 : 0);
        }
    }
    const uint32_t leaves = static_cast<uint32_t>(levels[0].nodes.size());
    const bool empty = entries.empty();
    // As leaves start at node 1, their count is also the last leaf's number. Three leaves under
    // one root give depth 2, root 4, last leaf 3 and five nodes in total. With no entries there
    // are no leaves, and depth, root and both leaf numbers are zero.
    std::vector<Node> out{headerNode(nodeSize, empty ? 0 : static_cast<uint16_t>(levels.size()),
                                     empty ? 0 : levelStart.back(), static_cast<uint32_t>(entries.size()),
                                     empty ? 0 : 1, leaves, next)};
    // Appending the levels from the leaves up makes each node's index in the vector equal its
    // number.
    for (Level& level : levels)
        for (Node& node : level.nodes)
            out.push_back(std::move(node));
    return out;
}

Volume::Volume(uint32_t blockSize_, uint32_t totalBlocks_)
    : header(512, 0), blockSize(blockSize_), totalBlocks(totalBlocks_) {
    putBE16(header, 0, 0x482B); // H+
    putBE16(header, 2, 4);
    putBE32(header, 16, 0x10000000); // created
    putBE32(header, 20, 0x10000000); // modified
    putBE32(header, 32, 1);          // files
    putBE32(header, 36, 1);          // folders
    // Block size and count are copied here, so changing the public fields later doesn't update the
    // header.
    putBE32(header, 40, blockSize);
    putBE32(header, 44, totalBlocks);
    putBE32(header, 56, blockSize); // resource and data clump sizes
    putBE32(header, 60, blockSize);
}

void Volume::put(uint64_t block, const Bytes& data) {
    placed_.emplace_back(block * blockSize, data);
}

void Volume::placeFork(size_t forkOffset, uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize,
                       uint32_t blocks) {
    const size_t bytes = nodes.size() * nodeSize;
    // Rounds up to whole blocks: three 512-byte nodes in 4096-byte blocks take one block, and the
    // logical size below becomes 4096, not 1536.
    if (blocks == 0)
        blocks = static_cast<uint32_t>((bytes + blockSize - 1) / blockSize);
    Bytes file(bytes);
    for (size_t i = 0; i < nodes.size(); ++i)
        std::memcpy(&file[i * nodeSize], nodes[i].bytes().data(), nodeSize);
    placed_.emplace_back(static_cast<uint64_t>(startBlock) * blockSize, std::move(file));
    putBE64(header, forkOffset, static_cast<uint64_t>(blocks) * blockSize);
    putBE32(header, forkOffset + 8, blockSize); // clump size
    putBE32(header, forkOffset + 12, blocks);
    putBE32(header, forkOffset + 16, startBlock);
    putBE32(header, forkOffset + 20, blocks);
}

void Volume::setExtentsFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize, uint32_t blocks) {
    // Byte 192 of the volume header is the extents-overflow file's fork, and byte 272 the
    // catalog's.
    placeFork(192, startBlock, nodes, nodeSize, blocks);
}

void Volume::setCatalogFile(uint32_t startBlock, const std::vector<Node>& nodes, uint32_t nodeSize, uint32_t blocks) {
    placeFork(272, startBlock, nodes, nodeSize, blocks);
}

void Volume::setCatalogFile(const ExtentList& extents, const std::vector<std::pair<uint32_t, Node>>& nodes,
                            uint32_t nodeSize) {
    constexpr size_t fork = 272;
    uint64_t blocks = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
        if (i == 8)
            throw std::length_error("more than eight extents");
        putBE32(header, fork + 16 + 8 * i, extents[i].first);
        putBE32(header, fork + 20 + 8 * i, extents[i].second);
        blocks += extents[i].second;
    }
    putBE64(header, fork, blocks * blockSize);
    putBE32(header, fork + 8, blockSize);
    putBE32(header, fork + 12, static_cast<uint32_t>(blocks));
    for (const auto& [number, node] : nodes) {
        // `at` is reduced by each extent passed. With 4096-byte nodes and blocks and extents {10,
        // 2} and {50, 4}, node 3 starts at 12288, passes the first 8192 bytes and lands 4096 bytes
        // into block 50. Node numbers that aren't listed get no data.
        uint64_t at = uint64_t{number} * nodeSize; // byte in the file
        bool placed = false;
        for (const auto& [start, count] : extents) {
            const uint64_t bytes = uint64_t{count} * blockSize;
            if (at + nodeSize <= bytes) {
                placed_.emplace_back(uint64_t{start} * blockSize + at, node.bytes());
                placed = true;
                break;
            }
            if (at < bytes)
                throw std::invalid_argument("a node split between extents");
            at -= bytes;
        }
        if (!placed)
            throw std::out_of_range("a node past the catalog's extents");
    }
}

void Volume::finish() {
    // The header is copied as it stands, so later edits don't reach the image.
    placed_.emplace_back(1024, header);
    placed_.emplace_back(sizeInBytes() - 1024, header);
}

Bytes Volume::bytes() const {
    Bytes image(sizeInBytes(), 0);
    for (const auto& [at, data] : placed_) {
        // Testing `at` first keeps the subtraction from wrapping below zero.
        if (at > image.size() || data.size() > image.size() - at)
            throw std::out_of_range("placed past the volume's end");
        std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

void Volume::write(const std::filesystem::path& path, uint64_t atByte) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    struct stat st {};
    // The file is not truncated on opening and only grows when too short, so a volume can be
    // written at atByte inside an existing disk image and the bytes around it stay.
    const bool sized = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= atByte + sizeInBytes();
    bool ok = sized || ::ftruncate(fd, static_cast<off_t>(atByte + sizeInBytes())) == 0;
    // The first failed or short write stops the rest; the descriptor is closed before the throw.
    for (const auto& [at, data] : placed_)
        ok = ok && ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(atByte + at)) ==
                       static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
}

Node decoyLeaf(size_t nodeSize, const std::u16string& name, uint32_t parentID, uint32_t fileID,
               uint32_t dataBlock) {
    Node leaf(nodeSize, 0xFF, 1);
    const std::string file = "decoy-" + std::to_string(fileID) + ".txt";
    leaf.add(cat(catalogKey(1, name), folderRecord(2)))
        .add(cat(catalogKey(parentID, std::u16string(file.begin(), file.end())),
                 fileRecord(fileID, 100, 1, {{dataBlock, 1}})));
    // Set after the records are in, through the raw bytes, as Node itself leaves this field zero.
    leaf.bytes()[12] = 0xDE;
    return leaf;
}

Bytes minimalVolume(uint32_t blockSize, uint32_t totalBlocks, uint32_t createDate, const std::u16string& name) {
    Volume v(blockSize, totalBlocks);
    putBE32(v.header, 16, createDate);
    putBE32(v.header, 20, createDate);
    // Blocks must be at least 1024 bytes: block 2 then starts at 2048 or later, while with
    // 512-byte blocks it would start at 1024, where finish() puts the header.
    v.setExtentsFile(2, {headerNode(blockSize, 0, 0, 0, 0, 0, 1)}, blockSize);
    Node leaf(blockSize, 0xFF, 1);
    leaf.add(cat(catalogKey(1, name), folderRecord(2, createDate)));
    // The catalog spans blocks 3 to 6, one node each: the header node, the leaf that is also the
    // root, and two counted as free.
    v.setCatalogFile(3, {headerNode(blockSize, 1, 1, 1, 1, 1, 4, 2), leaf}, blockSize, 4);
    v.finish();
    return v.bytes();
}

} // namespace hfsfixture
