// The APFS passes of the scan entries.
#include "core/Volume.h"
#include "core/VolumePassState.h"
#include "filesystems/apfs/ApfsRecovery.h"

namespace {

// Lends the Volume's state to one pass, with the scan range from startPos to endPos, and takes it
// back whatever the result, so a failed pass still leaves what it found.
bool runApfsPass(Volume& volume, bool blocks) {
    FileSystemPassState state = passStateOf(volume);
    ApfsRecovery pass(volume, state, volume.startPos, volume.endPos);
    const bool result =
        blocks ? pass.startAPFSFileSystemRecoveryVolumeRecovery() : pass.startAPFSFileSystemRecovery();
    returnPassState(volume, state);
    // The block count is not part of the state and must be fetched separately.
    volume.setTotalBlocks(pass.totalBlocks());
    return result;
}

} // namespace

bool Volume::startAPFSFileSystemRecovery() {
    return runApfsPass(*this, false);
}

bool Volume::startAPFSFileSystemRecoveryVolumeRecovery() {
    return runApfsPass(*this, true);
}
