#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystems/apfs/ApfsItem.h"
#include "formats/apfs/ApfsObjPhys.h"

// What the sweep found of one volume of the container.
struct ApfsVolumeHarvest {
    std::string name;   // the volume's name (UTF-8 as stored); empty when unknown
    bool known = false; // false: nodes that no volume superblock leads to
    std::map<uint64_t, Item> items;                              // by inode number
    std::unordered_map<uint64_t, std::vector<ApfsExtent>> extents; // by private id, by offset
};

// Collects inodes and file extents from every file-system tree node the sweep meets, old
// copies included, and sorts them out by volume once the sweep is done.
//
// Nodes of a file-system tree are virtual objects: every copy of one node keeps the node's
// object id and carries the transaction that wrote it. Object ids are unique in a container,
// so the volume of a node is the volume whose tree (from the root id its superblocks name,
// through the child ids of index nodes) reaches that id. Per volume, the newest copy of each
// inode and of each file extent wins, and an inode counts as deleted when it lies in no
// current node (the newest copy of a node reached from the newest root).
class ApfsHarvest {
public:
    struct Figures {
        uint64_t nodes = 0;          // file-system tree node copies parsed
        uint64_t superblocks = 0;    // volume superblock copies
        uint64_t refusedSlots = 0;   // table-of-contents slots that reach outside their block
        uint64_t inodes = 0;         // inode records read
        uint64_t extents = 0;        // file-extent records read
        uint64_t folders = 0;        // inodes kept so far, for progress
        uint64_t files = 0;
    };

    // A block that passed the file-system tree test: the nodes the sweep takes are virtual
    // B-tree (node) objects of a file-system tree; others are passed over.
    void addNode(std::span<const uint8_t> block);
    // A block that may be a volume superblock.
    void addVolumeSuperblock(std::span<const uint8_t> block);

    const Figures& figures() const { return figures_; }
    // The volumes in index order, then, where there are several volumes, the nodes no volume
    // reaches as one more (unknown) volume. Leaves the harvest empty.
    std::vector<ApfsVolumeHarvest> takeVolumes();

private:
    struct Copy {
        OidT oid = 0;
        XidT xid = 0;
    };
    struct ItemCopy {
        Item item;
        Copy from;
    };
    struct ExtentCopy {
        ApfsExtent extent;
        Copy from;
    };
    struct VolumeCopies {
        std::array<uint8_t, 16> uuid{};
        uint32_t index = 0;
        std::string name;
        XidT newest = 0;
        OidT newestRoot = 0;
        std::vector<OidT> roots; // every root id any copy names
    };
    struct PairHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
            return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    struct TripleKey {
        uint64_t a, b, c;
        bool operator==(const TripleKey&) const = default;
    };
    struct TripleHash {
        size_t operator()(const TripleKey& k) const {
            return std::hash<uint64_t>()((k.a * 0x9E3779B97F4A7C15ull ^ k.b) * 0xC2B2AE3D27D4EB4Full ^ k.c);
        }
    };

    void keepItem(Item item, Copy from);
    static bool newer(Copy a, Copy b) { return a.xid > b.xid; }

    Figures figures_;
    std::unordered_map<OidT, XidT> newestXid_;                  // per node id: its newest copy
    std::unordered_map<std::pair<OidT, XidT>, std::vector<OidT>, PairHash> children_; // per index copy
    // Per inode and node id, and per (private id, offset, node id): the newest copy.
    std::unordered_map<std::pair<uint64_t, OidT>, ItemCopy, PairHash> items_;
    std::unordered_map<TripleKey, ExtentCopy, TripleHash> extents_;
    std::vector<VolumeCopies> volumes_;
};
