/*
 * Runs DeviceRegistry on a recorded machine under fixtures/machine instead of the host's own
 * system tables, so the expected devices and mounts are fixed. A Roots value says where each
 * source lies: sysfs, udev's data, the mount table and the device directory. The tests compare the
 * full device list, spot-check the mount table and its escape decoding, and finally feed in
 * missing and malformed tables, which must give fewer entries rather than a failure.
 */
#include <gtest/gtest.h>

#include "platform/DeviceRegistry.h"
#include "support/TestApp.h"

namespace {

const std::filesystem::path kMachine =
    std::filesystem::path(VEMLO_SOURCE_DIR) / "tests/platform/fixtures/machine";

DeviceRegistry::Roots fixtureRoots() {
    DeviceRegistry::Roots r;
    r.sys = kMachine / "sys";
    r.udevData = kMachine / "run/udev/data";
    r.mountInfo = kMachine / "proc/self/mountinfo";
    // No such directory is needed for listing: nodePath is built from it by name, while devicePath
    // keeps the usual /dev prefix.
    r.dev = "/nonexistent-dev";
    return r;
}

TEST(DeviceRegistryTest, ListsDisksAndPartitionsByParentage) {
    // Rows are matched by index, so the order is checked too: partitions follow their disk, and
    // sdb comes before sdaa, which a plain text sort would reverse.
    const auto devices = DeviceRegistry(fixtureRoots()).blockDevices();
    struct Row {
        const char* name;
        const char* parent;
        uint32_t number;
        // Written as counts of 512-byte units, as sysfs gives them whatever the logical block
        // size: nvme0n1 has 4096-byte blocks, yet its size is 8388608 * 512 bytes.
        uint64_t startByte, size;
        uint32_t lbs;
        bool ro, removable;
        const char* transport;
        const char* vendor;
        const char* model;
        const char* serial;
        const char* revision;
    } rows[] = {
        {"loop0", "", 0, 0, 8192 * 512ull, 512, false, false, "loop", "", "", "", ""},
        {"loop0p1", "loop0", 1, 2048 * 512ull, 2048 * 512ull, 512, false, false, "loop", "", "", "", ""},
        {"loop0p2", "loop0", 2, 4096 * 512ull, 4096 * 512ull, 512, false, false, "loop", "", "", "", ""},
        // udev's texts win over the kernel's short inquiry strings.
        {"sda", "", 0, 0, 2000000 * 512ull, 512, false, false, "ata", "ATA     ", "Acme SSD 500GB Pro  ",
         "AC500X123456", "RVT02B6Q"},
        {"sda1", "sda", 1, 2048 * 512ull, 1024000 * 512ull, 512, false, false, "ata", "", "", "", ""},
        {"sda2", "sda", 2, 1026048 * 512ull, 973952 * 512ull, 512, false, false, "ata", "", "", "", ""},
        {"sdb", "", 0, 0, 7864320 * 512ull, 512, false, true, "usb", "Generic ", "Flash Disk      ",
         "0123456789AB", "8.07"},
        // No udev data: the kernel's attributes.
        {"sdaa", "", 0, 0, 4194304 * 512ull, 512, false, false, "scsi", "ACME    ", "ArrayDisk       ", "",
         "0001"},
        {"sdaa1", "sdaa", 1, 2048 * 512ull, 4190208 * 512ull, 512, false, false, "scsi", "", "", "", ""},
        {"mmcblk0", "", 0, 0, 62333952 * 512ull, 512, true, false, "mmc", "0x000003", "SD32G", "0x1234abcd",
         "0x0"},
        {"mmcblk0p1", "mmcblk0", 1, 8192 * 512ull, 62325760 * 512ull, 512, true, false, "mmc", "", "", "",
         ""},
        {"vda", "", 0, 0, 536870912 * 512ull, 512, false, false, "virtio", "", "", "VIRT-0001", ""},
        {"nvme0n1", "", 0, 0, 8388608 * 512ull, 4096, false, false, "nvme", "",
         "Acme NVMe 1TB                           ", "NV0000123         ", "2B2QEXM7"},
        {"nvme0n1p1", "nvme0n1", 1, 2048 * 512ull, 1048576 * 512ull, 4096, false, false, "nvme", "", "", "",
         ""},
        {"nvme0n1p2", "nvme0n1", 2, 1050624 * 512ull, 2097152 * 512ull, 4096, false, false, "nvme", "", "",
         "", ""},
        {"nvme0n1p3", "nvme0n1", 3, 3147776 * 512ull, 4194304 * 512ull, 4096, false, false, "nvme", "", "",
         "", ""},
    };
    // An ASSERT, because the loop indexes rows by the device count and must not run past its end.
    ASSERT_EQ(devices.size(), std::size(rows));
    for (size_t i = 0; i < devices.size(); ++i) {
        const BlockDevice& d = devices[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.parent, r.parent);
        EXPECT_EQ(d.isPartition, *r.parent != '\0');
        EXPECT_EQ(d.partitionNumber, r.number);
        EXPECT_EQ(d.startByte, r.startByte);
        EXPECT_EQ(d.sizeInBytes, r.size);
        EXPECT_EQ(d.logicalBlockSize, r.lbs);
        EXPECT_EQ(d.readOnly, r.ro);
        EXPECT_EQ(d.removable, r.removable);
        EXPECT_EQ(d.transport, r.transport);
        // Only whole disks have their identity texts compared; the empty strings in partition rows
        // are placeholders, not expectations.
        if (!d.isPartition) {
            EXPECT_EQ(d.vendor, r.vendor);
            EXPECT_EQ(d.model, r.model);
            EXPECT_EQ(d.serial, r.serial);
            EXPECT_EQ(d.revision, r.revision);
        }
        EXPECT_EQ(d.devicePath, std::string("/dev/") + r.name);
        EXPECT_EQ(d.nodePath, std::filesystem::path("/nonexistent-dev") / r.name);
    }
    EXPECT_EQ(devices[0].backingFile, "/home/alice/images/camera card.img");
}

TEST(DeviceRegistryTest, ReadsTheMountTable) {
    const auto mounts = DeviceRegistry(fixtureRoots()).mountedFileSystems();
    ASSERT_EQ(mounts.size(), 13u);
    // A bind mount of a subfolder: root is the folder inside the file system that was mounted, not
    // "/".
    const MountedFileSystem& bind = mounts[3];
    EXPECT_EQ(bind.major, 8u);
    EXPECT_EQ(bind.minor, 1u);
    EXPECT_EQ(bind.root, "/Photos");
    EXPECT_EQ(bind.mountPoint, "/home/alice/photos");
    EXPECT_EQ(bind.fsType, "vfat");
    EXPECT_EQ(bind.source, "/dev/sda1");
    // The mount table writes the space in this path as \040, so a correct mountPoint shows that
    // fields are decoded after the line is split at spaces.
    const MountedFileSystem& spaced = mounts[11];
    EXPECT_EQ(spaced.mountPoint, "/mnt/camera card");
    EXPECT_EQ(spaced.major, 259u);
    EXPECT_EQ(spaced.minor, 8u);

    // An escape is a backslash with exactly three octal digits. \04 is too short, 8 and 9 in \089
    // are not octal, and a lone backslash at the end has no digits; these stay as written.
    struct Case {
        const char* field;
        const char* decoded;
    } cases[] = {{"/mnt/a\\040b", "/mnt/a b"},       {"tab\\011nl\\012", "tab\tnl\n"},
                 {"back\\134slash", "back\\slash"},  {"short\\04", "short\\04"},
                 {"not\\089octal", "not\\089octal"}, {"end\\", "end\\"}};
    for (const Case& c : cases)
        EXPECT_EQ(DeviceRegistry::decodeMountField(c.field), c.decoded) << c.field;
    // udev's escapes are \x with two hex digits. An incomplete or invalid one is kept as text, and
    // decoding goes on after it: \xZZ stays while the later \x41 becomes A.
    EXPECT_EQ(DeviceRegistry::decodeUdevValue("Flash\\x20Disk\\x2"), "Flash Disk\\x2");
    EXPECT_EQ(DeviceRegistry::decodeUdevValue("a\\xZZb\\x41"), "a\\xZZbA");
}

TEST(DeviceRegistryTest, MalformedAndMissingTablesGiveFewerEntries) {
    TempDir dir;
    DeviceRegistry::Roots r;
    // This path is not created, so the device tables are missing altogether, while the mount table
    // exists but is empty.
    r.sys = dir / "none";
    r.udevData = dir / "none";
    r.mountInfo = dir / "mountinfo";
    writeFile(r.mountInfo, {});
    EXPECT_TRUE(DeviceRegistry(r).blockDevices().empty());
    EXPECT_TRUE(DeviceRegistry(r).mountedFileSystems().empty());

    // The file system type and source come after the " - " separator, behind a varying number of
    // optional fields such as shared:1. A line lacking the separator or what follows it is
    // dropped, and the last line counts even without a line end.
    const std::string text = "1 2 x:y / /a rw - ext4 /dev/a rw\n" // bad device number
                             "1 2 8:1 / /b rw shared:1\n"         // no separator
                             "1 2 8:1 / /c rw -\n"                // nothing after it
                             "\n"
                             "1 2 8:2 / /d rw shared:1 master:2 - xfs /dev/d rw"; // no line end
    writeFile(r.mountInfo, std::vector<uint8_t>(text.begin(), text.end()));
    const auto mounts = DeviceRegistry(r).mountedFileSystems();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mountPoint, "/d");
    EXPECT_EQ(mounts[0].fsType, "xfs");
}

} // namespace
