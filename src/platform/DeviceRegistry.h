#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The machine's block devices and mounted file systems, read from the kernel's and udev's
// tables: /sys/block and /sys/class/block, udev's property database, and the mount table.
// Every root can be moved, so tests read a fixture tree instead of the machine.
struct BlockDevice {
    std::string name;   // kernel name: sda, sda1, nvme0n1p2, mmcblk0, loop0p1
    std::string parent; // a partition's whole disk (from sysfs parentage); empty for a disk
    bool isPartition = false;
    uint32_t partitionNumber = 0;
    uint64_t startByte = 0; // a partition's first byte on its disk
    uint64_t sizeInBytes = 0;
    uint32_t logicalBlockSize = 512;
    bool readOnly = false;
    bool removable = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    // Bus the disk hangs on: "usb", "ata", "nvme", "mmc", "scsi", "virtio", "loop" or "".
    std::string transport;
    // Identity texts as the device reports them (padding kept); partitions leave them empty.
    std::string vendor;
    std::string model;
    std::string serial;
    std::string revision;
    std::string backingFile;        // an attached loop device's image
    std::string devicePath;         // "/dev/<name>": how the system names the device
    std::filesystem::path nodePath; // where it is opened (the device root + name)
};

struct MountedFileSystem {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;       // the mounted subtree of the file system ("/" for the whole)
    std::string mountPoint; // escapes decoded
    std::string fsType;
    std::string source; // the mounted device as the mount table gives it
};

class DeviceRegistry {
public:
    struct Roots {
        std::filesystem::path sys = "/sys";
        std::filesystem::path udevData = "/run/udev/data";
        std::filesystem::path mountInfo = "/proc/self/mountinfo";
        std::filesystem::path dev = "/dev";
    };

    DeviceRegistry() = default;
    explicit DeviceRegistry(Roots roots) : roots_(std::move(roots)) {}
    const Roots& roots() const { return roots_; }

    // Whole disks in device-number order (the order the kernel made them), each followed by
    // its partitions in number order.
    // RAM disks, zram, empty drives and loop devices with nothing attached are left out.
    std::vector<BlockDevice> blockDevices() const;
    // The mount table in order.
    std::vector<MountedFileSystem> mountedFileSystems() const;

    // statvfs on a mount point: whether the mounted file system answers.
    static bool inspectMountPoint(const std::string& mountPoint);
    // The group that owns a device node, "" when unknown.
    std::string owningGroup(const BlockDevice& device) const;

    // Mount-table fields escape blank, tab, newline and backslash as \ooo.
    static std::string decodeMountField(std::string_view field);
    // udev's *_ENC values escape bytes as \xhh.
    static std::string decodeUdevValue(std::string_view value);
    // One property udev keeps for a block device (its *_ENC form decoded when present); empty
    // when it has none.
    static std::string udevProperty(const std::filesystem::path& udevData, uint32_t major, uint32_t minor,
                                    const std::string& key);

private:
    Roots roots_;
};
