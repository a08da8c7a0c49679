#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/SameDisk.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;

TEST(SameDisk, APartitionAndAMappedDeviceShareTheirDisk) {
    TempDir sys;
    // sda (8:0) with sda1 (8:1) and sda2 (8:2); sdb (8:16); dm-0 (254:0) over sda2.
    auto node = [&](const std::string& at, const std::string& dev, bool partition) {
        fs::create_directories(sys / at);
        std::ofstream(sys / at / "dev") << dev << "\n";
        if (partition)
            std::ofstream(sys / at / "partition") << "1\n";
    };
    node("devices/sda", "8:0", false);
    node("devices/sda/sda1", "8:1", true);
    node("devices/sda/sda2", "8:2", true);
    node("devices/sdb", "8:16", false);
    node("devices/dm-0", "254:0", false);
    fs::create_directories(sys / "devices/dm-0/slaves");
    fs::create_directory_symlink(sys / "devices/sda/sda2", sys / "devices/dm-0/slaves/sda2");
    fs::create_directories(sys / "dev/block");
    for (const auto& [dev, at] : {std::pair{"8:0", "devices/sda"}, std::pair{"8:1", "devices/sda/sda1"},
                                  std::pair{"8:2", "devices/sda/sda2"}, std::pair{"8:16", "devices/sdb"},
                                  std::pair{"254:0", "devices/dm-0"}})
        fs::create_directory_symlink(sys / at, sys / "dev/block" / dev);
    const std::string root = sys.path().string();
    EXPECT_TRUE(samedisk::sameDisk(makedev(8, 1), makedev(8, 0), root));
    EXPECT_TRUE(samedisk::sameDisk(makedev(8, 1), makedev(8, 2), root)) << "two partitions of one disk";
    EXPECT_TRUE(samedisk::sameDisk(makedev(254, 0), makedev(8, 0), root)) << "a mapped device over the disk";
    EXPECT_FALSE(samedisk::sameDisk(makedev(8, 16), makedev(8, 1), root));
    EXPECT_FALSE(samedisk::sameDisk(makedev(254, 0), makedev(8, 16), root));
}

// Only a block device has a disk to protect: nothing is on the disk of an image file, of a
// name that is not there, or of none.
TEST(SameDisk, NothingLiesOnTheDiskOfAFileOrOfNothing) {
    TempDir dir;
    std::ofstream(dir / "image.img") << "bytes";
    for (const std::string& source : {(dir / "image.img").string(), (dir / "gone").string(), std::string()})
        EXPECT_FALSE(samedisk::onDiskOf((dir / "not-made-yet" / "x").string(), source)) << source;
}

} // namespace
