/*
 * Copies a Volume's roots, trees, counters and block start into a state object for a file-system
 * pass, and copies the results back afterwards. The two functions form a pair around a pass: a
 * field changed in the state reaches the Volume only through returnPassState. The tree pointers
 * travel one way and are not copied back.
 */
#include "core/VolumePassState.h"

#include "core/Volume.h"

FileSystemPassState passStateOf(Volume& volume) {
    FileSystemPassState state;
    // The callback holds a reference, so the state must not outlive the Volume.
    state.stopTreeThread = [&volume] { return volume.stopTreeThread() != 0; };
    state.dirRoot = volume.dirRoot;
    state.dirLostFiles = volume.dirLostFiles;
    state.dirLostFolders = volume.dirLostFolders;
    state.btree = volume.btree.get();
    state.btreeAdvScan = volume.btreeAdvScan;
    state.btreeFirstFileBlock = volume.btreeFirstFileBlock.get();
    state.btreeOrph = volume.btreeOrph.get();
    state.btreeOrphAdvScanEntries = volume.btreeOrphAdvScanEntries.get();
    state.btreeNormalScan = volume.btreeNormalScan.get();
    state.entryCount = volume.entryCount;
    state.folderCount = volume.folderCount;
    state.fileCount = volume.fileCount;
    state.dataSize = volume.dataSize;
    state.maxFileID = volume.maxFileID;
    state.blocksStartsAtSector = volume.blocksStartsAtSector;
    return state;
}

void returnPassState(Volume& volume, const FileSystemPassState& state) {
    if (volume.dirRoot != state.dirRoot) // made by the pass
        volume.setDirRoot(state.dirRoot);
    volume.dirLostFiles = state.dirLostFiles;
    volume.dirLostFolders = state.dirLostFolders;
    // Totals are assigned, not added: the state began with the Volume's own counts, and adding
    // would count earlier entries twice.
    volume.entryCount = state.entryCount;
    volume.folderCount = state.folderCount;
    volume.fileCount = state.fileCount;
    volume.dataSize = state.dataSize;
    volume.maxFileID = state.maxFileID;
    volume.blocksStartsAtSector = state.blocksStartsAtSector;
}
