/*
 * Helpers for the file-system passes: bounded sector reads, the folder for lost files, clipped
 * data extents and the index of first file blocks. The folder and the index live in
 * FileSystemPassState, which the pass hands in; the other two work on the device or the file node
 * alone.
 */
#include "filesystems/FileSystemPass.h"

#include <algorithm>

#include "common/SectorNumbering.h"
#include "device/DMedia.h"
#include "tree/Extent.h"
#include "tree/NewDir.h"

bool readVolumeSectors(DMedia& media, uint64_t volumeSector, uint32_t count, void* buffer) {
    const uint64_t sectors = media.sizeInSect();
    // Comparing with the sectors left avoids an overflowing sum: of 1000 sectors, a read at 990
    // may take 10 but not 11.
    if (count == 0 || count > INT32_MAX || volumeSector > sectors || count > sectors - volumeSector)
        return false;
    if (media.HPlusVolStart > UINT64_MAX - volumeSector)
        return false;
    return media.readSector(media.HPlusVolStart + volumeSector, static_cast<int32_t>(count), buffer);
}

NewDir* findOrMakeLostFiles(FileSystemPassState& state) {
    NewDir* root = state.dirRoot;
    if (state.dirLostFiles || !root)
        return state.dirLostFiles;
    NewDir* lost = newNDir();
    lost->startSectorOffset = state.blocksStartsAtSector;
    lost->fileType = kFolderType;
    lost->parentID = kRootNodeID;
    lost->nodeID = kLostFilesNodeID;
    NewDirOps::setFileName(u"Lost Files", lost);
    NewDirOps::setPathName(u"/Root", lost);
    lost->childBTree = state.btree;
    lost->pndirPointer = root;
    lost->deleted = 1;
    state.dirLostFiles = lost;
    // The made folder counts as a folder and an entry itself, and as one more child of Root.
    ++state.folderCount;
    ++state.entryCount;
    ++root->childrenCount;
    TreeBuildingOps::addChildUpdateBTree(lost, root);
    return lost;
}

bool addExtentInsideVolume(NewDir* file, uint64_t startBlock, uint64_t blockCount, uint64_t volumeBlocks) {
    ExtentInVolume inside = insideVolume(startBlock, blockCount, volumeBlocks);
    while (inside.blockCount > 0) {
        // An extent's count is passed in 32 bits, so a longer run is split: 5000000000 blocks
        // become 4294967295 and 705032705.
        const auto part = static_cast<uint32_t>(std::min<uint64_t>(inside.blockCount, UINT32_MAX));
        NewDirOps::addDataExtStartBlock(inside.startBlock, part, file);
        inside.startBlock += part;
        inside.blockCount -= part;
    }
    if (inside.cut)
        file->complete = kCompleteBad;
    return !inside.cut;
}

void fileFirstBlock(const FileSystemPassState& state, const NewDir* file, uint64_t extentBase) {
    if (!state.btreeFirstFileBlock || !file || !file->extentList || file->extentList->blockCount == 0)
        return;
    SectorNumbering n;
    n.hPlusVolStart = extentBase;
    // Zero sectors per block is taken as one, so that a node without that value still gets a key.
    const uint64_t key = n.deviceSectorOfExtent(file->startSectorOffset, file->extentList->startBlock,
                                                std::max<uint16_t>(1, file->sectorsPerBlock));
    state.btreeFirstFileBlock->insert(ItemTypeUInt32{key, 0});
}
