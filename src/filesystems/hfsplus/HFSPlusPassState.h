#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "tree/Extent.h"

struct NewDir;

// What the HFS+ steps of one scan leave for each other: where the volume lies, the shape of
// its catalog and the leaf lists of the walk, the orphan counts, the places of the journal and
// the allocation file. The Volume holds one for the length of a scan and hands it to every
// step together with the shared pass state; the steps never see the Volume.
struct HFSPlusPassState {
    // ---- The target, as the scan entry describes it.
    uint64_t volumeStart = 0;  // first device sector of the partition
    uint64_t vibAtSector = 0;  // a device sector known to hold the volume header, or 0
    bool advancedScan = false; // an "Advanced Scan" tree scan

    // ---- The catalog B-tree.
    uint32_t leafRecords = 0; // half the header node's leaf records: the entries expected
    int32_t catTreeDepth = 0;
    std::vector<Extent> catalogExtAsPerVIB; // the catalog's extents as the header lists them, with holes
    // Leaf node numbers named by the level-2 index nodes, and every node of the catalog file
    // that looks like a leaf: the walk's fallbacks when the leaf chain breaks.
    std::vector<uint64_t> leafNodePointerArray;
    std::vector<uint64_t> leafNodePointerTotalArray;
    uint8_t level2IndexNodeHasProblems = 0;
    bool catalogWalked = false; // the standard walk ran in this scan: its leaves are in the tree
    std::vector<uint64_t> CatNodeArray;

    // ---- The allocation file and the journal.
    std::vector<Extent> allocationExt;
    uint64_t journalStart = 0; // bytes from the volume's start
    uint64_t journalSize = 0;

    // ---- Orphans.
    uint8_t advScanEntriesCanBePutIntoOrphanEntryArray = 0;
    NewDir* advScanFolderArrayNDIR = nullptr; // zero-filled holders, made with the Volume
    NewDir* advScanFileArrayNDIR = nullptr;
    uint32_t orphEntryCount = 0;
    uint32_t orphEntriesTotal = 0;
    uint32_t orphAdvScanEntryCount = 0;
    uint32_t orphAdvScanEntriesTotal = 0;
    std::chrono::system_clock::time_point startDate{}; // start of the latest orphan pass
};
