#pragma once

#include <memory>
#include <optional>

#include "device/DMedia.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "tree/NewDir.h"

// The HFS+ pass over a DMedia, with the indexes and the state a scan entry hands it: a
// partition of `sectors` sectors from volumeStart (the whole device when 0).
struct HFSPlusPassFixture {
    explicit HFSPlusPassFixture(DMedia& media, uint64_t volumeStart = 0, uint64_t sectors = 0,
                                uint64_t vibAtSector = 0) {
        if (sectors != 0)
            media.setSizeInSect(sectors);
        hfs.volumeStart = volumeStart;
        hfs.vibAtSector = vibAtSector;
        state.btree = &btree;
        state.btreeAdvScan = &btree;
        state.btreeFirstFileBlock = &firstBlocks;
        state.btreeOrph = &orphans;
        state.btreeOrphAdvScanEntries = &advancedOrphans;
        pass.emplace(media, state, hfs);
    }
    ~HFSPlusPassFixture() {
        TreeBuildingOps::freeUnplacedOrphans(&orphans);
        TreeBuildingOps::freeUnplacedOrphans(&advancedOrphans);
        TreeBuildingOps::freeNDir(state.dirRoot);
    }
    BTreeTableClass btree;
    BTreeTableClassUInt32 firstBlocks;
    BTreeTableClassOrph orphans;
    BTreeTableClassOrph advancedOrphans;
    FileSystemPassState state;
    HFSPlusPassState hfs;
    std::optional<HFSPlusRecovery> pass;
};
