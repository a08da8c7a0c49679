// The exFAT passes of the scan entries; they find nothing until the exFAT reader fills them in.
#include "core/Volume.h"

bool Volume::startExFATFileSystemRecovery() {
    return false;
}

bool Volume::startExFATFormattedFileSystemRecovery() {
    return false;
}
