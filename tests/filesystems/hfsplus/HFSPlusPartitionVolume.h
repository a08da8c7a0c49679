#pragma once

#include <filesystem>
#include <memory>

#include "common/Keys.h"
#include "core/Volume.h"

// An HFS+ partition of an image as the partition list describes it: sectors of 512 bytes from
// startSector on.
inline std::unique_ptr<Volume> partitionVolume(const std::filesystem::path& image, uint64_t startSector,
                                               uint64_t sectors) {
    Value d = Value::dictionary();
    d.set(keys::kPath, image.string());
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kVolumeStart, startSector);
    d.set(keys::kVolumeSizeInSectors, sectors);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, keys::kContentAppleHFS);
    d.set(keys::kVolumeName, "HFS");
    return Volume::initWithDictionary(d);
}
