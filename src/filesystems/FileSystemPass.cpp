#include "filesystems/FileSystemPass.h"

#include "core/Volume.h"
#include "device/DMedia.h"

bool readVolumeSectors(DMedia& media, uint64_t volumeSector, uint32_t count, void* buffer) {
    const uint64_t sectors = media.sizeInSect();
    if (count == 0 || count > INT32_MAX || volumeSector > sectors || count > sectors - volumeSector)
        return false;
    if (media.HPlusVolStart > UINT64_MAX - volumeSector)
        return false;
    return media.readSector(media.HPlusVolStart + volumeSector, static_cast<int32_t>(count), buffer);
}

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
