#include <gtest/gtest.h>

#include "platform/SameDisk.h"
#include "support/ScratchDisk.h"

namespace {

using samedisk::Place;

class SameDiskRealDiskTest : public ::testing::TestWithParam<ScratchDisk::Kind> {};

// On real mounts, wherever the file system's own device numbers point and whatever stands
// between, a folder on the disk, one not made yet and a file's name there all lie on it, for the
// loop device read and for its image file (or, where a FUSE mount names no storage or a served
// folder is not on this machine, cannot be told); the test's own folder does not, nor does the
// folder beside the image.
TEST_P(SameDiskRealDiskTest, AFolderOnTheMountedDiskLiesOnIt) {
    ScratchDisk disk(GetParam());
    if (!disk.ready())
        GTEST_SKIP() << ScratchDisk::nameOf(GetParam()) << ": " << disk.why();
    const std::set<std::string> before = disk.contents();
    for (const std::string& source : {disk.device(), disk.image().string()})
        for (const auto& path : {disk.place(), disk.place() / "out", disk.place() / "a" / "b" / "s.zsf"}) {
            const Place place = samedisk::placeOf(path.string(), source);
            if (!disk.storageUnnamed()) {
                EXPECT_EQ(place.kind, Place::OnSource)
                    << source << " " << path << ": " << samedisk::describe(place);
                continue;
            }
            // The FUSE mount is named as the step that could not be told, with its type.
            EXPECT_EQ(place.kind, Place::Unknown) << source << " " << path;
            EXPECT_EQ(place.mountPoint, disk.place().string());
            EXPECT_EQ(place.type, disk.unnamedType());
            EXPECT_FALSE(place.cause.empty());
        }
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
    case ScratchDisk::Kind::SshfsOverFolder:
    case ScratchDisk::Kind::SshfsFromStartFolder:
    case ScratchDisk::Kind::SshfsUpFromStartFolder:
        EXPECT_EQ(*type, "fuse.sshfs");
        break;
    default:
        EXPECT_EQ(*type, "btrfs");
    }
    EXPECT_EQ(disk.contents(), before) << "judging makes nothing";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameDiskRealDiskTest, ::testing::ValuesIn(ScratchDisk::allKinds()),
                         [](const auto& info) { return ScratchDisk::testNameOf(info.param); });

} // namespace
