#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Whether something is written onto the disk being recovered: which disks a block device
// stands on (a partition on its disk, a mapped device such as LVM or crypt on the devices under
// it), and which block device holds a folder's file system. Read from sysfs at sysRoot and the
// mount table at mountInfo, both replaceable for tests.
namespace samedisk {

// Whether two block devices (major:minor) share a disk.
bool sameDisk(uint64_t deviceA, uint64_t deviceB, const std::string& sysRoot = "/sys");

// The block device that holds the file system of a path: its own device number, or, for a file
// system that reports a number of its own (btrfs does), the block device its mount comes from.
// None when the file system has no block device (tmpfs, a network mount) or the path is gone.
std::optional<uint64_t> deviceHolding(const std::string& path, const std::string& mountInfo = "/proc/self/mountinfo",
                                      const std::string& sysRoot = "/sys");

// Whether a path lies on the disk of sourceDevice. Only a block device has a disk to protect:
// for an image file, or an empty name, the answer is false. A path not made yet is judged by
// the nearest folder above it that exists.
bool onDiskOf(const std::string& path, const std::string& sourceDevice,
              const std::string& mountInfo = "/proc/self/mountinfo", const std::string& sysRoot = "/sys");

// The type of the file system mounted from a device number ("ext4"); none when not mounted.
std::optional<std::string> mountType(uint64_t device, const std::string& mountInfo = "/proc/self/mountinfo");

} // namespace samedisk
