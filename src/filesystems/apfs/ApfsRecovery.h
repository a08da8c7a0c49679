#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "filesystems/FileSystemPass.h"
#include "filesystems/apfs/ApfsHarvest.h"
#include "filesystems/apfs/ApfsTreeBuilder.h"

class DMedia;

// Rebuilds what an APFS container holds under the Root node by sweeping its blocks for
// file-system tree nodes, current and superseded, without the container superblock or the
// object maps: a container whose superblock is gone is recovered too. The volume read is the
// container (its first sector is block 0). Reads only, in large windows through one
// descriptor for the whole pass.
class ApfsRecovery {
public:
    // The raw-search range, percent of the volume: a narrower valid range bounds the sweep
    // (from its start); an empty or out-of-range one sweeps everything.
    ApfsRecovery(DMedia& media, FileSystemPassState& state, float startPos = 0, float endPos = 0);

    // Examines 4096 bytes at every sector.
    bool startAPFSFileSystemRecovery();
    // Examines every 4096-byte block.
    bool startAPFSFileSystemRecoveryVolumeRecovery();

    // An object of type B-tree or B-tree node whose subtype is the file-system tree.
    static bool magicFunctionFSTree(std::span<const uint8_t> block);
    // An object of the volume-superblock type with its magic.
    static bool isVolumeSuperblock(std::span<const uint8_t> block);

    struct Figures {
        uint64_t candidates = 0;
        uint64_t unreadableWindows = 0;
        ApfsHarvest::Figures harvest;
        ApfsTreeBuilder::Figures tree;
        size_t volumes = 0;
    };
    const Figures& figures() const { return figures_; }
    // Units the sweep covered (sectors, or blocks).
    uint64_t totalBlocks() const { return totalBlocks_; }

    // Window of the sweep's reads.
    static constexpr uint64_t kWindowBytes = 1u << 20;
    // Units of the smaller reads a window that cannot be read is retried in.
    static constexpr uint64_t kRetryUnits = 40;

private:
    bool sweepAndBuild(uint64_t unitSectors);
    // Reads and examines units [first, first + count) of unitSectors sectors each.
    bool sweepWindow(uint64_t first, uint64_t count, uint64_t unitSectors, std::vector<uint8_t>& buffer);
    void offerProgress(uint64_t done, uint64_t first, uint64_t end, uint64_t unitBytes, double elapsed);
    void logSummary() const;

    DMedia& media_;
    FileSystemPassState& state_;
    float startPos_;
    float endPos_;
    uint32_t bytesPerSector_ = 0;
    uint64_t totalBlocks_ = 0;
    ApfsHarvest harvest_;
    Figures figures_;
};
