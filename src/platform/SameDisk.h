#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Whether something would be written onto the disk being recovered: which disks a block device
// stands on (a partition on its disk, a mapped device such as LVM or crypt on the devices under
// it, a loop device on the disk that holds its backing file), and which mount holds a path.
// A mount is found by the mount itself, never by the device number a file system reports in
// stat (btrfs reports one per subvolume that the mount table does not hold).
namespace samedisk {

// Where a path lies with respect to the disk being recovered. Unknown when the mount table
// cannot be read or the path cannot be looked at: nothing is written there either.
enum class Place { Elsewhere, OnSource, Unknown };

// One line of the mount table, its escapes undone.
struct MountEntry {
    uint64_t id = 0;     // the mount ID (the line's first field)
    uint64_t device = 0; // the line's major:minor
    std::string mountPoint;
    std::string type;
    std::string source;
};

// What the answers are read from; every part replaceable so that tests can set up any machine.
struct System {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
    // The mount ID of an existing path (statx); none where the kernel does not give it, and
    // then the mount is the longest mount point above the path.
    std::function<std::optional<uint64_t>(const std::string& path)> mountIdOf;
    // The device number of a block device node; none for anything else (a file, "tmpfs", a
    // network source, a name that is not there).
    std::function<std::optional<uint64_t>(const std::string& path)> blockDeviceOf;
};

// Whether two block devices (major:minor) share a disk.
bool sameDisk(uint64_t deviceA, uint64_t deviceB, const std::string& sysRoot = "/sys");

// The mount that holds an existing path; none when the mount table cannot be read or holds no
// mount above it.
std::optional<MountEntry> mountHolding(const std::string& path, const System& system = {});

// Where a path lies for a scan of sourceDevice. Only a block device has a disk to protect: for
// an image file, or an empty name, everything is elsewhere. A path not made yet is judged by the
// nearest folder above it that exists; a relative one from the working folder.
Place placeOf(const std::string& path, const std::string& sourceDevice, const System& system = {});

// The type of the file system that holds a path ("ext4"); none when it cannot be told.
std::optional<std::string> fileSystemOf(const std::string& path, const System& system = {});

} // namespace samedisk
