#pragma once

#include <cstdint>
#include <string>

#include "platform/Value.h"

// What a volume holds, read from its first sectors: the checks the drive list runs before it
// offers a mounted volume. Each takes a VolumeDictionary ("Path", "Preferred Block Size") or a
// device path with its sector size. Nothing here reports to the user; a device that cannot
// be read answers no (the journal test: null). The path-taking forms may look at a volume that
// starts startByte bytes into the device (a partition read through its disk).
class FileSystemDetection {
public:
    static bool isVolumeExFAT(const Value& volumeDictionary);
    static bool isVolumeFAT(const Value& volumeDictionary);
    // On Linux the APFS container is the partition itself: its own sector 0 is read.
    static bool isVolumeAPFS(const Value& volumeDictionary);
    // "FAT12", "FAT16", "FAT32", or "-" when the boot sector gives no usable geometry.
    static std::string fatFileSystemDetermination(const Value& volumeDictionary);
    // {"HFSVolumeStart", "Content", "journaled", "supportFileSystemRecovery"}, or null when
    // the device cannot be read.
    static Value checkForJournal(const Value& volumeDictionary);

    static bool isVolumeExFAT(const std::string& path, uint32_t bytesPerSector, uint64_t startByte = 0);
    static bool isVolumeFAT(const std::string& path, uint32_t bytesPerSector, uint64_t startByte = 0);
    static bool isVolumeAPFS(const std::string& path, uint32_t bytesPerSector, uint64_t startByte = 0);
    static std::string fatFileSystemDetermination(const std::string& path, uint32_t bytesPerSector,
                                                  uint64_t startByte = 0);
    static Value checkForJournal(const std::string& path, uint32_t bytesPerSector, uint64_t startByte = 0);
};
