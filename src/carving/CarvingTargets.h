#pragma once

#include <memory>
#include <string>

#include "carving/CarvingGeometry.h"
#include "core/CarvingDrivers.h"

class Volume;

// What one driver carves: its units' geometry over the Volume, and how it works them.
struct CarvingTarget {
    std::unique_ptr<CarvingGeometry> geometry;
    bool photo = false;    // photo-and-file carving (checkers first), else plain
    std::string statusText; // of its progress reports
};

// The target of a driver on a Volume, its geometry bounded by the device's real end; null
// (with a line in the log) when the Volume gives no usable geometry for it: a FAT boot
// sector that does not read back, an HFS+ block size of 0.
std::unique_ptr<CarvingTarget> carvingTargetFor(Volume& volume, CarvingDriver driver);
