// The APFS passes of the scan entries; they find nothing until the APFS reader fills them in.
#include "core/Volume.h"

bool Volume::startAPFSFileSystemRecovery() {
    return false;
}

bool Volume::startAPFSFileSystemRecoveryVolumeRecovery() {
    return false;
}
