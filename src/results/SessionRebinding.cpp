/*
 * Decides which listed disk or volume an opened session may read from, and puts that device's path
 * into the Volume. rebind chooses the check by scan type: volumes are matched on name and size,
 * disks on the bytes at their start, and the remaining cases on the stored path alone. The two
 * availability checks only return an index into their list; rebind makes all changes to the Volume
 * and the partition lists. When nothing matches, both path forms are cleared, and the two
 * searching checks also leave an alert for the caller to show.
 */
#include "results/SessionRebinding.h"

#include <cstring>

#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"

namespace session_rebinding {

namespace {

// An empty path is never listed, otherwise a Volume without a path could match an entry that has
// none.
bool listed(const DictList& list, const std::string& path) {
    if (!list || path.empty())
        return false;
    for (const Value& d : *list)
        if (d[keys::kPath].toString() == path)
            return true;
    return false;
}

void unbind(Volume& v) {
    v.setPath("");
    v.setCPath("");
}

void rewritePaths(Value::Array& list, const std::string& path) {
    for (Value& entry : list)
        if (entry.isDictionary())
            entry.set(keys::kPath, path);
}

} // namespace

StartReader deviceStartReader() {
    return [](const std::string& path, void* buffer, size_t length) {
        // The caller reuses one buffer for all disks, so it is cleared first and cannot carry the
        // previous disk's bytes into this comparison.
        std::memset(buffer, 0, length);
        const devio::ReadResult r = devio::readAt(path, 0, buffer, length);
        return r.ok;
    };
}

std::optional<size_t> checkDriveAvailability(const std::vector<uint8_t>& first5Sectors, const DictList& drives,
                                             const StartReader& read) {
    if (!drives || first5Sectors.empty())
        return std::nullopt;
    // Exactly the stored length, whatever each disk's own sector size.
    std::vector<uint8_t> buffer(first5Sectors.size());
    for (size_t i = 0; i < drives->size(); ++i) {
        const std::string path = (*drives)[i][keys::kPath].toString();
        // A disk that cannot be read is passed over, so one failing device does not stop the
        // search.
        if (path.empty() || !read(path, buffer.data(), buffer.size()))
            continue;
        // All stored bytes must be equal, so a disk whose first sectors have changed since the
        // session was stored no longer matches.
        if (buffer == first5Sectors)
            return i;
    }
    return std::nullopt;
}

std::optional<size_t> checkVolumeAvailability(const Volume& volume, const DictList& volumes) {
    // The sector size is a divisor below, so zero and negative values end the search first.
    const int64_t bps = volume.u32BytesInSector();
    if (!volumes || bps <= 0)
        return std::nullopt;
    for (size_t i = 0; i < volumes->size(); ++i) {
        const Value& entry = (*volumes)[i];
        if (!entry[keys::kSize].isNumber() || !entry[keys::kVolumeName].isString())
            continue;
        // The division drops any remainder: a size of 1000000 bytes with 512-byte sectors compares
        // as 1953 sectors.
        if (entry[keys::kSize].toUInt64() / static_cast<uint64_t>(bps) == volume.sizeInSect() &&
            entry[keys::kVolumeName].stringRef() == volume.volumeName)
            return i;
    }
    return std::nullopt;
}

Result rebind(Volume& v, const std::optional<std::vector<uint8_t>>& first5Sectors, Value::Array& partitionList,
              Value::Array& partitionScanList, const DictList& drives, const DictList& volumes,
              const StartReader& read) {
    Result r;
    const int32_t type = v.volumeScanType;
    if (type == 2) {
        r.foundVolumeDictArrayIndex = checkVolumeAvailability(v, volumes);
        if (!r.foundVolumeDictArrayIndex) {
            r.volumeNotConnected = true;
            // The name goes in as an argument: a "%" in it stays text.
            r.alert = AlertRequest{"Volume Not Mounted",
                                   "The volume \"%@\" to which this recovery session belongs is not mounted. So "
                                   "saving and preview will not work. Please mount the volume and restart Vemlo "
                                   "Recovery Software.",
                                   "OK", std::nullopt, std::nullopt, {Value(v.volumeName)}};
            unbind(v);
            return r;
        }
        const std::string path = (*volumes)[*r.foundVolumeDictArrayIndex][keys::kPath].toString();
        // Compared before setPath, which replaces the stored path.
        r.foundDrivePathIsDifferent = path != v.path();
        v.setPath(path);
        v.setCPath();
        // A volume is matched without looking at its path, so the entry found may have none; the
        // Volume then stays unbound, with no alert.
        r.bound = !path.empty();
        return r;
    }
    if ((type == 0 || type == 1 || type == 3) && first5Sectors) {
        r.foundDriveDictArrayIndex = checkDriveAvailability(*first5Sectors, drives, read);
        if (!r.foundDriveDictArrayIndex) {
            r.driveNotConnected = true;
            r.alert = AlertRequest{"Drive Not Connected",
                                   "The drive to which this recovery session belongs is either not connected or has "
                                   "been modified in any way. So saving and preview will not work. Please connect "
                                   "the drive and restart Vemlo Recovery Software.",
                                   "OK", std::nullopt, std::nullopt, {}};
            unbind(v);
            return r;
        }
        const std::string path = (*drives)[*r.foundDriveDictArrayIndex][keys::kPath].toString();
        r.foundDrivePathIsDifferent = path != v.path();
        // Both lists must follow the disk to its new path, or their entries would still name the
        // device it had before.
        if (r.foundDrivePathIsDifferent) {
            rewritePaths(partitionList, path);
            rewritePaths(partitionScanList, path);
        }
        v.setPath(path);
        v.setCPath();
        // No test for an empty path is needed, since checkDriveAvailability skips disks without
        // one.
        r.bound = true;
        return r;
    }
    // Types 0, 1 and 3 without stored sectors also end here. No device is read, so this shows only
    // that the path is in a list, not that the same disk is behind it.
    r.bound = listed(drives, v.path()) || listed(volumes, v.path());
    if (!r.bound)
        unbind(v);
    return r;
}

} // namespace session_rebinding
