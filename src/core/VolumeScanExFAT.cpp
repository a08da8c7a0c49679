// The exFAT passes of the scan entries.
#include "core/Volume.h"
#include "core/VolumePassState.h"
#include "filesystems/exfat/ExFatRecovery.h"

namespace {

// The state and the allocation bitmap fields go back to the Volume even when the pass reports
// failure; the result is only handed on.
bool runExFatPass(Volume& volume, bool formatted) {
    FileSystemPassState state = passStateOf(volume);
    ExFatRecovery pass(volume, state);
    const bool result =
        formatted ? pass.startExFATFormattedFileSystemRecovery() : pass.startExFATFileSystemRecovery();
    returnPassState(volume, state);
    // Zero means the pass has no cluster size to offer, so the Volume keeps the one it had.
    if (pass.sectorsPerCluster() != 0)
        volume.fat.u8SectorPerCluster = pass.sectorsPerCluster();
    volume.fat.ABMData = pass.takeABMData();
    volume.fat.mbs = pass.mbs();
    volume.fat.abm = pass.abm();
    return result;
}

} // namespace

bool Volume::startExFATFileSystemRecovery() {
    return runExFatPass(*this, false);
}

bool Volume::startExFATFormattedFileSystemRecovery() {
    return runExFatPass(*this, true);
}
