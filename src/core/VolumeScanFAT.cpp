// The FAT pass of the scan entries; it finds nothing until the FAT reader fills it in.
#include "core/Volume.h"

bool Volume::startFATFileSystemRecovery() {
    return false;
}
