#include <gtest/gtest.h>

#include "platform/SameDisk.h"
#include "support/ScratchDisk.h"

namespace {

using samedisk::Place;

class SameDiskRealDiskTest : public ::testing::TestWithParam<ScratchDisk::Kind> {};

// On real mounts, wherever the file system's own device numbers point, a folder on the disk,
// one not made yet and a file's name there all lie on it; the test's own folder does not.
TEST_P(SameDiskRealDiskTest, AFolderOnTheMountedDiskLiesOnIt) {
    ScratchDisk disk(GetParam());
    if (!disk.ready())
        GTEST_SKIP() << ScratchDisk::nameOf(GetParam()) << ": " << disk.why();
    for (const auto& path : {disk.place(), disk.place() / "out", disk.place() / "a" / "b" / "s.zsf"})
        EXPECT_EQ(samedisk::placeOf(path.string(), disk.device()), Place::OnSource) << path;
    TempDir elsewhere;
    EXPECT_EQ(samedisk::placeOf(elsewhere.path().string(), disk.device()), Place::Elsewhere);
    const std::optional<std::string> type = samedisk::fileSystemOf(disk.place().string());
    ASSERT_TRUE(type);
    if (GetParam() == ScratchDisk::Kind::ExFat)
        EXPECT_TRUE(*type == "exfat" || *type == "fuseblk") << *type;
    else
        EXPECT_EQ(*type, "btrfs");
    EXPECT_EQ(disk.contents().count("out"), 0u) << "judging makes nothing";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameDiskRealDiskTest, ::testing::ValuesIn(ScratchDisk::allKinds()),
                         [](const auto& info) { return ScratchDisk::testNameOf(info.param); });

} // namespace
