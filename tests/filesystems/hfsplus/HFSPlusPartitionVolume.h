#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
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

// The image placed behind `before` bytes of something else, as a partition at that offset
// would be; the image itself when before is 0.
inline std::filesystem::path placedBehind(const std::filesystem::path& image, size_t before,
                                          const std::filesystem::path& dir) {
    if (before == 0)
        return image;
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes(before, 0x5A);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    const std::filesystem::path path = dir / "placed.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}
