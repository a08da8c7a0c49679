#include <gtest/gtest.h>

#include <filesystem>

#include "ScanDriver.h"
#include "platform/SameDisk.h"
#include "support/Corpus.h"
#include "support/ScratchDisk.h"

namespace {

namespace fs = std::filesystem;

class ScanImageSameDiskTest : public ::testing::TestWithParam<ScratchDisk::Kind> {
protected:
    void SetUp() override {
        REQUIRE_SCAN_DRIVER();
        disk = std::make_unique<ScratchDisk>(GetParam());
        if (!disk->ready())
            GTEST_SKIP() << ScratchDisk::nameOf(GetParam()) << ": " << disk->why();
        before = disk->contents();
    }
    // A photo carving of the whole disk (or of what source names) with the given options; its
    // exit status and messages.
    int scan(std::vector<std::string> options, std::string& err, std::vector<std::string> environment = {},
             std::string source = {}) {
        std::vector<std::string> args{source.empty() ? disk->device() : source, "--raw-search-mode", "3",
                                      "--signatures", "photos"};
        args.insert(args.end(), options.begin(), options.end());
        DriverProcess driver(args, environment);
        const int status = driver.wait();
        err = driver.text("err");
        return status;
    }
    // The refusal of a place given on the disk: it lies on the source, or, where the check cannot
    // tell the disk, the FUSE mount it stopped at is named with its type and why, and what would
    // let it be told: an image named relatively, mounted again by full path; a served folder not
    // on this machine, only another disk.
    void expectRefused(const std::string& err, const std::string& given, const std::string& source) {
        if (!disk->storageUnnamed()) {
            EXPECT_NE(err.find(given + " lies on " + source), std::string::npos) << err;
            return;
        }
        const std::string mount = disk->place().string();
        const std::string why =
            disk->remountHelps()
                ? "its FUSE program names its storage by a relative path"
                : "the folder it serves, " + disk->servedFolder().string() +
                      ", is not on this machine: the server may see another tree), so it may lie on " +
                      source;
        EXPECT_NE(err.find(given + ": the destination's disk could not be determined (the mount " + mount +
                           " (" + disk->unnamedType() + "): " + why),
                  std::string::npos)
            << err;
        const std::string another = "choose a folder on another disk";
        const std::string advice =
            disk->remountHelps() ? "mount " + mount + " again naming its storage by full path, or " + another
                                 : another;
        EXPECT_NE(err.find("nothing is written there; " + advice), std::string::npos) << err;
    }
    std::unique_ptr<ScratchDisk> disk;
    std::set<std::string> before;
};

// Each place the options name on the disk being recovered is refused before anything is made
// or scanned, naming the disk; nothing is left on the mount.
TEST_P(ScanImageSameDiskTest, EveryOptionThatWritesIsRefusedOnTheSource) {
    TempDir elsewhere;
    std::ofstream(elsewhere / "s.zsf") << "not read";
    const std::vector<std::vector<std::string>> refused{
        {"--save", (disk->place() / "out").string()},
        {"--session-out", (disk->place() / "s.zsf").string()},
        {"--state-dir", (disk->place() / "state").string()},
        {"--state-dir", (disk->place() / "state").string(), "--resume"},
    };
    for (const auto& options : refused) {
        SCOPED_TRACE(options[0] + (options.size() > 2 ? " " + options[2] : std::string()));
        std::string err;
        EXPECT_EQ(scan(options, err), 1) << err;
        expectRefused(err, options[1], disk->device());
        EXPECT_EQ(disk->contents(), before);
    }
    // A reopened session saves through the same check.
    const std::string out = (disk->place() / "out").string();
    DriverProcess reopened({disk->device(), "--session-in", (elsewhere / "s.zsf").string(), "--save", out});
    EXPECT_EQ(reopened.wait(), 1);
    expectRefused(reopened.text("err"), out, disk->device());
    EXPECT_EQ(disk->contents(), before);
}

// The default state folder on the source is not refused: the scan runs without a pair, says so
// once, and leaves nothing there.
TEST_P(ScanImageSameDiskTest, TheDefaultStateFolderOnTheSourceMeansNoPair) {
    std::string err;
    EXPECT_EQ(scan({}, err, {"TMPDIR=" + disk->place().string()}), 0) << err;
    const std::string told = "without an auto-recovery pair";
    ASSERT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told, err.find(told) + 1), std::string::npos) << "told once: " << err;
    EXPECT_EQ(disk->contents(), before);
}

// The image file given as the source is guarded as its loop device is: whatever is mounted from
// it, or from a loop over it, refuses every option that writes. Beside the image the save goes on.
TEST_P(ScanImageSameDiskTest, TheImageFileAsTheSourceIsGuardedButNotWhatLiesBesideIt) {
    const std::string image = disk->image().string();
    for (const auto& options :
         std::vector<std::vector<std::string>>{{"--save", (disk->place() / "out").string()},
                                               {"--session-out", (disk->place() / "s.zsf").string()},
                                               {"--state-dir", (disk->place() / "state").string()}}) {
        SCOPED_TRACE(options[0]);
        std::string err;
        EXPECT_EQ(scan(options, err, {}, image), 1) << err;
        expectRefused(err, options[1], image);
        EXPECT_EQ(disk->contents(), before);
    }
    if (GetParam() != ScratchDisk::Kind::BtrfsWhole)
        return; // one whole scan shows it
    const fs::path beside = disk->image().parent_path() / "beside";
    std::string err;
    EXPECT_EQ(scan({"--save", beside.string(), "--session-out", (beside.parent_path() / "s.zsf").string()},
                   err, {}, image),
              0)
        << err;
    EXPECT_TRUE(fs::is_directory(beside));
    EXPECT_TRUE(fs::is_regular_file(beside.parent_path() / "s.zsf"));
    EXPECT_EQ(disk->contents(), before);
}

// A ".." through a folder not made yet is judged as the kernel resolves it, before anything is
// made: it leads onto the disk, so nothing is made anywhere, not even the missing folder.
TEST_P(ScanImageSameDiskTest, ADotDotThroughAMissingFolderIsJudgedWhereItLeads) {
    TempDir elsewhere;
    const fs::path onDisk = fs::relative(disk->place(), elsewhere.path());
    const fs::path x = elsewhere.path();
    const std::vector<std::vector<std::string>> refused{
        {"--save", (x / "nx" / ".." / onDisk / "dir").string()},
        {"--session-out", (x / "nx" / ".." / onDisk / "s.zsf").string(), "--save", (x / "nx").string()},
        {"--state-dir", (x / "nx" / ".." / onDisk / "state").string()},
    };
    for (const auto& options : refused) {
        SCOPED_TRACE(options[0]);
        std::string err;
        EXPECT_EQ(scan(options, err), 1) << err;
        expectRefused(err, options[1], disk->device());
        EXPECT_EQ(disk->contents(), before);
        EXPECT_TRUE(fs::is_empty(x)) << "nothing is made before it is judged";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScanImageSameDiskTest, ::testing::ValuesIn(ScratchDisk::allKinds()),
                         [](const auto& info) { return ScratchDisk::testNameOf(info.param); });

// A FUSE mount over a folder of another disk is no reason to refuse: the files, the session and
// the state folder are written there, through the mount, into that folder. bindfs, and sshfs that
// this machine serves itself.
class ScanImageFuseTest : public ::testing::TestWithParam<FolderMount::Via> {};

TEST_P(ScanImageFuseTest, WritesThroughAMountOverAFolderOfAnotherDisk) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(image, "fat16");
    TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "view");
    if (const samedisk::Place own = samedisk::placeOf((dir / "folder").string(), image.string());
        own != samedisk::Place::Elsewhere)
        GTEST_SKIP() << "the test's own folder " << dir.path() << " is not judged elsewhere here"
                     << (own == samedisk::Place::Unknown ? ": " + samedisk::describe(own) : std::string());
    FolderMount view(GetParam(), dir / "folder", dir / "view");
    if (!view.ready())
        GTEST_SKIP() << view.why();
    DriverProcess driver({image.string(), "--save", (dir / "view" / "saved").string(), "--session-out",
                          (dir / "view" / "s.zsf").string(), "--state-dir",
                          (dir / "view" / "state").string()});
    EXPECT_EQ(driver.wait(), 0) << driver.text("err");
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "saved" / "Root"));
    EXPECT_FALSE(fs::is_empty(dir / "folder" / "saved" / "Root"));
    EXPECT_TRUE(fs::is_regular_file(dir / "folder" / "s.zsf"));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "state"));
}

INSTANTIATE_TEST_SUITE_P(Mounts, ScanImageFuseTest,
                         ::testing::Values(FolderMount::Via::Bindfs, FolderMount::Via::Sshfs),
                         [](const auto& info) {
                             return info.param == FolderMount::Via::Bindfs ? "Bindfs" : "Sshfs";
                         });

} // namespace
