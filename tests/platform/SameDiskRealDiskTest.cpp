#include <gtest/gtest.h>

#include "platform/SameDisk.h"
#include "support/ScratchDisk.h"

namespace {

using samedisk::Place;

class SameDiskRealDiskTest : public ::testing::TestWithParam<ScratchDisk::Kind> {};

// On real mounts, wherever the file system's own device numbers point and whatever stands
// between, a folder on the disk, one not made yet and a file's name there all lie on it, for the
// loop device read and for its image file (or, where a FUSE mount names no storage, cannot be
// told); the test's own folder does not, nor does the folder beside the image.
TEST_P(SameDiskRealDiskTest, AFolderOnTheMountedDiskLiesOnIt) {
    ScratchDisk disk(GetParam());
    if (!disk.ready())
        GTEST_SKIP() << ScratchDisk::nameOf(GetParam()) << ": " << disk.why();
    const std::set<std::string> before = disk.contents();
    const Place expected = disk.storageUnnamed() ? Place::Unknown : Place::OnSource;
    for (const std::string& source : {disk.device(), disk.image().string()})
        for (const auto& path : {disk.place(), disk.place() / "out", disk.place() / "a" / "b" / "s.zsf"})
            EXPECT_EQ(samedisk::placeOf(path.string(), source), expected) << source << " " << path;
    TempDir elsewhere;
    EXPECT_EQ(samedisk::placeOf(elsewhere.path().string(), disk.device()), Place::Elsewhere);
    EXPECT_EQ(samedisk::placeOf((disk.image().parent_path() / "beside").string(), disk.image().string()),
              Place::Elsewhere);
    const std::optional<std::string> type = samedisk::fileSystemOf(disk.place().string());
    ASSERT_TRUE(type);
    switch (GetParam()) {
    case ScratchDisk::Kind::ExFat:
        EXPECT_TRUE(*type == "exfat" || *type == "fuseblk") << *type;
        break;
    case ScratchDisk::Kind::OverlayUpperOnDisk:
        EXPECT_EQ(*type, "overlay");
        break;
    case ScratchDisk::Kind::NtfsImageOnDisk:
        EXPECT_TRUE(*type == "fuse" || *type == "fuseblk") << *type;
        break;
    case ScratchDisk::Kind::FuseImageByRelativeName:
        EXPECT_EQ(*type, "fuse.ext4");
        break;
    case ScratchDisk::Kind::BindfsOverFolder:
        EXPECT_EQ(*type, "fuse");
        break;
    default:
        EXPECT_EQ(*type, "btrfs");
    }
    EXPECT_EQ(disk.contents(), before) << "judging makes nothing";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameDiskRealDiskTest, ::testing::ValuesIn(ScratchDisk::allKinds()),
                         [](const auto& info) { return ScratchDisk::testNameOf(info.param); });

} // namespace
