#pragma once

#include <cstdint>
#include <vector>

#include "formats/hfsplus/HFSPlusVolumeHeader.h"
#include "tree/Extent.h"

// The allocation file's extents as the volume header lists them (fillAllocationExt): the
// header's eight descriptors, in allocation blocks, up to the first unused one. Descriptors
// that reach past the volume's totalBlocks are cut to it, and the list stops once the file's
// own block count is covered, so a hostile header cannot make the bitmap reader look outside
// the volume.
std::vector<Extent> allocationExtentsOf(const VolumeInformationBlock& vib);
