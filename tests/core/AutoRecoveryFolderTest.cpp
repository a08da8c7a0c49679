#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "core/AutoRecoveryFiles.h"
#include "platform/Bundle.h"
#include "support/ScopedEnv.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;

// The pair's folder for a scan is the first of the program's folder, the per-user state folder
// and the per-user runtime folder that lies off the disk being scanned; none when all lie on it,
// and nothing is made on that disk meanwhile. At launch a pair is looked for in each of them.
TEST(AutoRecoveryFolder, IsTheFirstFolderOffTheScannedDisk) {
    TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    bundle::setExecutablePathForTesting(bin / "vemlo-recovery");
    const ScopedEnv stateHome("XDG_STATE_HOME", (dir / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const fs::path state = dir / "state" / "vemlo-recovery";
    const fs::path run = dir / "run" / "vemlo-recovery";
    EXPECT_EQ(autorecovery::candidateFolders(), (std::vector<fs::path>{bin, state, run}));

    // A folder whose disk cannot be told is passed over like one on the scanned disk; each one
    // passed over is named with why.
    using samedisk::Place;
    Place unknown(Place::Unknown);
    unknown.mountPoint = "/";
    unknown.type = "overlay";
    unknown.cause = "its upper folder /var/lib/c/diff is not visible here";
    struct Case {
        std::map<fs::path, Place> notElsewhere;
        fs::path chosen;
    };
    const Case cases[] = {{{}, bin},
                          {{{bin, Place::OnSource}}, state},
                          {{{bin, unknown}}, state},
                          {{{bin, Place::OnSource}, {state, unknown}}, run},
                          {{{bin, Place::OnSource}, {state, Place::OnSource}, {run, unknown}}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        fs::remove_all(dir / "state");
        fs::remove_all(dir / "run");
        auto onDisk = [&](const fs::path& folder, const std::string& device) {
            EXPECT_EQ(device, "/dev/sdz1");
            const auto it = c.notElsewhere.find(folder);
            return it == c.notElsewhere.end() ? Place::Elsewhere : it->second;
        };
        std::vector<autorecovery::PassedOver> passed;
        EXPECT_EQ(autorecovery::folderForScan("/dev/sdz1", onDisk, &passed), c.chosen);
        ASSERT_EQ(passed.size(), c.notElsewhere.size());
        for (const autorecovery::PassedOver& p : passed)
            EXPECT_EQ(p.why,
                      c.notElsewhere.at(p.folder) == Place::OnSource
                          ? "it lies on the drive being scanned"
                          : "its disk could not be determined (the mount / (overlay): its upper folder "
                            "/var/lib/c/diff is not visible here)");
        if (c.chosen.empty()) {
            EXPECT_EQ(autorecovery::describe(passed),
                      bin.string() + ": it lies on the drive being scanned\n" + state.string() +
                          ": it lies on the drive being scanned\n" + run.string() +
                          ": its disk could not be determined (the mount / (overlay): its upper folder "
                          "/var/lib/c/diff is not visible here)");
        }
        for (const fs::path& mine : {state, run}) {
            if (c.notElsewhere.count(mine)) {
                EXPECT_FALSE(fs::exists(mine)) << mine << " made where it may lie on the scanned disk";
            }
        }
        if (c.chosen == state || c.chosen == run) {
            struct stat st {};
            ASSERT_EQ(::lstat(c.chosen.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }

    // At launch: the pair of any folder, the one written last when there are two; a record
    // without its position file is no pair.
    EXPECT_EQ(autorecovery::folderWithPair(), fs::path());
    fs::create_directories(run);
    ASSERT_TRUE(autorecovery::createPair(run));
    EXPECT_EQ(autorecovery::folderWithPair(), run);
    fs::create_directories(state);
    ASSERT_TRUE(autorecovery::createPair(state));
    fs::last_write_time(autorecovery::recordFile(state), fs::last_write_time(autorecovery::recordFile(run)) - std::chrono::hours(1));
    EXPECT_EQ(autorecovery::folderWithPair(), run);
    fs::remove(autorecovery::positionFile(run));
    EXPECT_EQ(autorecovery::folderWithPair(), state);

    // A newer pair that is not the user's own, beside the user's older one: links to files of
    // the user's, or files of another user, take no part, and the user's own pair is offered.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(autorecovery::createPair(elsewhere));
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "another user's files");
        if (!links && ::geteuid() != 0)
            continue; // only root can give a file away
        autorecovery::removePair(bin);
        if (links) {
            fs::create_symlink(autorecovery::recordFile(elsewhere), autorecovery::recordFile(bin));
            fs::create_symlink(autorecovery::positionFile(elsewhere), autorecovery::positionFile(bin));
        } else {
            ASSERT_TRUE(autorecovery::createPair(bin));
            for (const fs::path& f : {autorecovery::recordFile(bin), autorecovery::positionFile(bin)})
                ASSERT_EQ(::lchown(f.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
        }
        EXPECT_FALSE(autorecovery::holdsPair(bin));
        EXPECT_EQ(autorecovery::folderWithPair(), state);
    }
    autorecovery::removePair(bin);
    bundle::setExecutablePathForTesting({});
}

} // namespace
