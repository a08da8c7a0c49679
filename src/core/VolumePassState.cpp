#include "core/VolumePassState.h"

#include "core/Volume.h"

FileSystemPassState passStateOf(Volume& volume) {
    FileSystemPassState state;
    state.stopTreeThread = [&volume] { return volume.stopTreeThread() != 0; };
    state.dirRoot = volume.dirRoot;
    state.dirLostFiles = volume.dirLostFiles;
    state.btree = volume.btree.get();
    state.btreeFirstFileBlock = volume.btreeFirstFileBlock.get();
    state.entryCount = volume.entryCount;
    state.folderCount = volume.folderCount;
    state.fileCount = volume.fileCount;
    state.dataSize = volume.dataSize;
    state.blocksStartsAtSector = volume.blocksStartsAtSector;
    return state;
}

void returnPassState(Volume& volume, const FileSystemPassState& state) {
    volume.dirLostFiles = state.dirLostFiles;
    volume.entryCount = state.entryCount;
    volume.folderCount = state.folderCount;
    volume.fileCount = state.fileCount;
    volume.dataSize = state.dataSize;
    volume.blocksStartsAtSector = state.blocksStartsAtSector;
}
