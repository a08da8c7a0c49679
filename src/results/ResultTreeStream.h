#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>

#include "tree/BTreeTableClass.h"
#include "tree/NewDir.h"

class StreamOutput;

// A result tree as a stream of node records in pre-order: a node's record, then, for each of
// its children in order, that child's stream. The header's child count (childrenArrayCount)
// gives the shape; nothing else is needed to read it back. Both the auto-recovery file and the
// recovery-session file carry one.
//
// The bytes read are hostile: every length is checked against what is left, the walk keeps its
// own stack (no recursion as deep as the data), and the end of the bytes ends the reading.
namespace result_tree_stream {

// Records so far, every 100 written or 50 read.
using Progress = std::function<void(uint32_t records)>;

// Appends root's subtree at the output's position. forViewingTree 1 walks the display arrays
// (the full ones of a folder swapped for the deleted-only view), 0 the child lists. Every
// header says how many child streams really follow it. Every 100 records the file is synced.
// False once a write failed.
bool writeDir(const NewDir* root, StreamOutput& out, uint8_t forViewingTree, uint32_t& scanInfoEntryCount,
              const Progress& progress = {});

struct ReadTree {
    NewDir* root = nullptr; // the tree read; null when not even the root record was whole
    bool whole = false;      // every child stream the headers announce was read
    size_t consumed = 0;     // bytes of the whole records read
    uint32_t records = 0;
};
// Reads one tree stream from the start of bytes. With a B-tree every folder goes into it
// under its own key, and children go only into the child lists; without one, into the
// display arrays too. With files, every file goes into it under its own key. Names of 0 or
// more than 255 units read as "Untitled"; a folder path of 0 units as "1", of more than 255 as
// "Untitled". A record cut short is dropped and ends the reading.
using FileKeys = std::unordered_map<uint64_t, NewDir*>;
ReadTree readTree(std::span<const uint8_t> bytes, BTreeTableClassUInt64_NDIR* btree, const Progress& progress = {},
                  FileKeys* files = nullptr);

// One whole record from the start of bytes as a fresh node (the same name rules), with the
// counts its header gives; null when the bytes end before the record does.
struct ReadRecord {
    NewDir* node = nullptr;
    uint32_t childStreams = 0;
    uint64_t ownKey = 0;
    uint64_t parentKey = 0;
    size_t size = 0;
};
ReadRecord readRecord(std::span<const uint8_t> bytes);

// setSelectedVolumeDirRoot:generateViewHelpers: without the interface: copies the tree that
// was read under a fresh Root ("Root", path "1", IDs 2/1), recomputing sums and counts, and
// frees the tree that was read. A folder's path becomes its parent's path, "/", and the
// parent's name ("1/Root" below Root). Nodes that are neither folder nor file are left out
// with what hangs below them. Completeness marks are kept. forViewingTree 1 fills the display
// arrays; deletedLists fills the deleted-child lists (a resumed scan's clean-up fills them
// itself, so the auto-recovery tree is installed without them).
NewDir* installReadTree(NewDir* readRoot, uint8_t forViewingTree, bool deletedLists);

} // namespace result_tree_stream
