#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/AppController.h"
#include "platform/Value.h"

class Volume;

// Binds an opened session to the disk or volume it came from. The stored device path is not
// trusted: it is kept only when the check finds the same disk (by its first five sectors) or
// the same volume (by name and size) among the devices listed now, and then replaced by the
// listed path. Without a match the Volume keeps no path, so saving and preview read nothing.
namespace session_rebinding {

// Reads length bytes from the start of a device; false when it cannot.
using StartReader = std::function<bool(const std::string& path, void* buffer, size_t length)>;
StartReader deviceStartReader();

// The first listed disk whose first 5 x bytesPerSector bytes equal first5Sectors.
std::optional<size_t> checkDriveAvailability(const std::vector<uint8_t>& first5Sectors, const DictList& drives,
                                             const StartReader& read);
// The first listed volume with the Volume's name and whose "Size" / bytes per sector is its size.
std::optional<size_t> checkVolumeAvailability(const Volume& volume, const DictList& volumes);

struct Result {
    bool driveNotConnected = false;
    bool volumeNotConnected = false;
    bool foundDrivePathIsDifferent = false;
    std::optional<size_t> foundDriveDictArrayIndex;
    std::optional<size_t> foundVolumeDictArrayIndex;
    bool bound = false; // saving and preview may read the Volume's path
    std::optional<AlertRequest> alert; // "Drive Not Connected" or "Volume Not Mounted"
};

// By the Volume's volumeScanType: 2 by name and size; 0, 1 and 3 with stored sectors by the
// disks' first sectors (the partition lists' "Path" becomes the found disk's path); any other
// case only when the stored path is a listed device.
Result rebind(Volume& volume, const std::optional<std::vector<uint8_t>>& first5Sectors, Value::Array& partitionList,
              Value::Array& partitionScanList, const DictList& drives, const DictList& volumes,
              const StartReader& read = deviceStartReader());

} // namespace session_rebinding
