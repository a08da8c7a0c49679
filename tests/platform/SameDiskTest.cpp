#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/SameDisk.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;
using samedisk::Place;

// A sysfs of sda (8:0) with sda1 (8:1) and sda2 (8:2), sdb (8:16), dm-0 (254:0) over sda2, and
// loop0 (7:0) over the file backing names.
class FakeSys {
public:
    explicit FakeSys(const std::string& backing = {}) {
        node("devices/sda", "8:0", false);
        node("devices/sda/sda1", "8:1", true);
        node("devices/sda/sda2", "8:2", true);
        node("devices/sdb", "8:16", false);
        node("devices/dm-0", "254:0", false);
        node("devices/virtual/loop0", "7:0", false);
        fs::create_directories(sys_ / "devices/dm-0/slaves");
        fs::create_directory_symlink(sys_ / "devices/sda/sda2", sys_ / "devices/dm-0/slaves/sda2");
        if (!backing.empty()) {
            fs::create_directories(sys_ / "devices/virtual/loop0/loop");
            std::ofstream(sys_ / "devices/virtual/loop0/loop/backing_file") << backing << "\n";
        }
        fs::create_directories(sys_ / "dev/block");
        for (const auto& [dev, at] :
             {std::pair{"8:0", "devices/sda"}, std::pair{"8:1", "devices/sda/sda1"},
              std::pair{"8:2", "devices/sda/sda2"}, std::pair{"8:16", "devices/sdb"},
              std::pair{"254:0", "devices/dm-0"}, std::pair{"7:0", "devices/virtual/loop0"}})
            fs::create_directory_symlink(sys_ / at, sys_ / "dev/block" / dev);
    }
    std::string root() const { return sys_.path().string(); }

    // The machine's answers: the mount table at mountInfo, device nodes by name, and the mount
    // ID the kernel gives every path (none: the kernel gives none).
    samedisk::System system(const fs::path& mountInfo, std::optional<uint64_t> mountId = std::nullopt) const {
        samedisk::System s;
        s.mountInfo = mountInfo.string();
        s.sysRoot = root();
        s.mountIdOf = [mountId](const std::string&) { return mountId; };
        s.blockDeviceOf = [](const std::string& path) -> std::optional<uint64_t> {
            static const std::map<std::string, uint64_t> nodes{
                {"/dev/sda", makedev(8, 0)},  {"/dev/sda1", makedev(8, 1)},   {"/dev/sda2", makedev(8, 2)},
                {"/dev/sdb", makedev(8, 16)}, {"/dev/dm-0", makedev(254, 0)}, {"/dev/loop0", makedev(7, 0)}};
            const auto it = nodes.find(path);
            return it == nodes.end() ? std::nullopt : std::optional(it->second);
        };
        return s;
    }

private:
    void node(const std::string& at, const std::string& dev, bool partition) {
        fs::create_directories(sys_ / at);
        std::ofstream(sys_ / at / "dev") << dev << "\n";
        if (partition)
            std::ofstream(sys_ / at / "partition") << "1\n";
    }
    TempDir sys_;
};

// A mount table: "/" on sdb, then the given lines.
fs::path mountTable(const TempDir& dir, const std::vector<std::string>& lines) {
    const fs::path file = dir / "mountinfo";
    std::ofstream out(file);
    out << "1 0 8:16 / / rw,relatime shared:1 - ext4 /dev/sdb rw\n";
    for (const std::string& line : lines)
        out << line << "\n";
    return file;
}

TEST(SameDisk, APartitionAndAMappedDeviceShareTheirDisk) {
    const FakeSys sys;
    const std::string root = sys.root();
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
        EXPECT_EQ(samedisk::placeOf((dir / "not-made-yet" / "x").string(), source), Place::Elsewhere)
            << source;
}

// The mount is found by its ID, or without one by the deepest mount point above the path,
// never by the device number in the table: btrfs reports another in stat (0:41 for 0:40).
TEST(SameDisk, TheMountIsFoundByItselfNotByTheDeviceNumber) {
    TempDir dir;
    fs::create_directories(dir / "mnt" / "sub");
    const std::string mnt = fs::canonical(dir / "mnt").string();
    const FakeSys sys;
    const fs::path table =
        mountTable(dir, {"46 1 0:40 / " + mnt + " rw,relatime - btrfs /dev/sda1 rw,subvol=/",
                         "47 1 0:50 / " + mnt + "/sub rw - tmpfs tmpfs rw"});
    const std::string target = (dir / "mnt" / "out" / "new").string();
    for (const std::optional<uint64_t> id : {std::optional<uint64_t>(46), std::optional<uint64_t>()}) {
        SCOPED_TRACE(id ? "by mount ID" : "by mount point");
        const samedisk::System s = sys.system(table, id);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sda2", s), Place::OnSource) << "another partition of sda";
        EXPECT_EQ(samedisk::placeOf(target, "/dev/dm-0", s), Place::OnSource) << "a mapped device on sda";
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", s), Place::Elsewhere);
        EXPECT_EQ(samedisk::fileSystemOf(target, s), "btrfs");
    }
    // Below the tmpfs mounted inside, nothing lies on a disk.
    EXPECT_EQ(samedisk::placeOf((dir / "mnt" / "sub" / "x").string(), "/dev/sda1", sys.system(table)),
              Place::Elsewhere);
    // An ID the table does not hold falls back to the mount points.
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda1", sys.system(table, 999)), Place::OnSource);
}

// Without an ID: a mount point mounted over is the last line's; escaped names are undone and a
// mount point counts only whole components ("mnt with" is not above "mnt with space").
TEST(SameDisk, MountedOverAndEscapedMountPoints) {
    TempDir dir;
    fs::create_directories(dir / "mnt with space" / "in");
    const std::string base = fs::canonical(dir.path()).string();
    const FakeSys sys;
    const fs::path table =
        mountTable(dir, {"50 1 8:16 / " + base + "/mnt\\040with\\040space rw - ext4 /dev/sdb rw",
                         "51 50 8:1 / " + base + "/mnt\\040with\\040space rw - ext4 /dev/sda1 rw",
                         "52 1 8:2 / " + base + "/mnt\\040with rw - ext4 /dev/sda2 rw"});
    const std::string target = (dir / "mnt with space" / "in").string();
    EXPECT_EQ(samedisk::mountHolding(target, sys.system(table))->id, 51u);
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda1", sys.system(table)), Place::OnSource);
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table)), Place::Elsewhere);
    // The kernel's ID names the covered mount itself.
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table, 50)), Place::OnSource);
    EXPECT_EQ(samedisk::mountHolding(target, sys.system(table, 50))->mountPoint, base + "/mnt with space");
}

// A destination on a loop device lies on the disk that holds the loop's backing file (followed
// down a bounded chain); the source stays the device it is, so saving beside its image is fine.
TEST(SameDisk, ALoopDestinationLiesWhereItsBackingFileLies) {
    TempDir dir;
    fs::create_directories(dir / "images");
    fs::create_directories(dir / "loopmnt");
    std::ofstream(dir / "images" / "disk.img") << "image";
    const std::string base = fs::canonical(dir.path()).string();
    const std::vector<std::string> lines{"60 1 0:41 / " + base + "/images rw - btrfs /dev/sda1 rw",
                                         "61 1 7:0 / " + base + "/loopmnt rw - vfat /dev/loop0 rw"};
    const fs::path table = mountTable(dir, lines);
    const std::string target = (dir / "loopmnt" / "out").string();
    for (const std::string& backing : {base + "/images/disk.img", base + "/images/disk.img (deleted)"}) {
        SCOPED_TRACE(backing);
        const FakeSys sys(backing);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sda", sys.system(table)), Place::OnSource);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/loop0", sys.system(table)), Place::OnSource);
        EXPECT_EQ(samedisk::placeOf(target, "/dev/sdb", sys.system(table)), Place::Elsewhere);
        EXPECT_EQ(samedisk::placeOf((dir / "images" / "out").string(), "/dev/loop0", sys.system(table)),
                  Place::Elsewhere);
    }
    // A loop whose backing file lies on itself ends.
    const FakeSys cycle(base + "/loopmnt/self.img");
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda", cycle.system(table)), Place::Elsewhere);
    // A backing file on a device node is that device.
    const FakeSys onNode("/dev/sda2");
    EXPECT_EQ(samedisk::placeOf(target, "/dev/sda", onNode.system(table)), Place::OnSource);
}

// Where it cannot be told, the answer says so: no mount table, or none that holds the path.
TEST(SameDisk, AnUnreadableMountTableIsUnknown) {
    TempDir dir;
    const FakeSys sys;
    EXPECT_EQ(samedisk::placeOf(dir.path().string(), "/dev/sda1", sys.system(dir / "no-such-table")),
              Place::Unknown);
    std::ofstream(dir / "empty");
    EXPECT_EQ(samedisk::placeOf(dir.path().string(), "/dev/sda1", sys.system(dir / "empty")), Place::Unknown);
    EXPECT_FALSE(samedisk::fileSystemOf(dir.path().string(), sys.system(dir / "empty")));
    // An image file as the source has nothing to protect, whatever the table.
    std::ofstream(dir / "image.img") << "x";
    EXPECT_EQ(samedisk::placeOf(dir.path().string(), (dir / "image.img").string(), sys.system(dir / "empty")),
              Place::Elsewhere);
}

// A relative destination is judged from the working folder, made or not.
TEST(SameDisk, ARelativePathIsMadeAbsoluteFirst) {
    TempDir dir;
    const FakeSys sys;
    samedisk::System s = sys.system(mountTable(dir, {}));
    std::string asked;
    s.mountIdOf = [&asked](const std::string& path) {
        asked = path;
        return std::nullopt;
    };
    EXPECT_EQ(samedisk::placeOf("not-made-yet/x", "/dev/sdb", s), Place::OnSource);
    EXPECT_EQ(fs::path(asked), fs::current_path());
}

} // namespace
