/*
 * Tests which programs the launcher agrees to start, and with which argument vector. Two tests
 * pass options whose spawn callback only records that vector, so a refusal leaves the record empty
 * and a start adds one entry; the last test starts a real program. The programs are built in a
 * temporary folder with explicit modes, because the launcher judges owner and permissions. The
 * executable path set for the bundle is shared state and has to be cleared again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Launcher.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;

// Records what would have been started.
struct FakeLauncher {
    std::vector<std::vector<std::string>> started;
    launcher::Options options(const fs::path& pkexec) {
        launcher::Options o;
        o.pkexec = pkexec;
        // The callback captures this, so the FakeLauncher must outlive the options made from it.
        // Returning true reports a successful start.
        o.spawn = [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return true;
        };
        return o;
    }
};

// The mode is set by chmod, which the umask does not narrow. Parent folders keep the mode they
// were created with, so callers that depend on it set it afterwards. A failed ASSERT leaves only
// this function, not the calling test.
void makeProgram(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    writeFile(p, {'#', '!'});
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(Launcher, HelperStartsThroughPkexecOnlyWhenRootOwnsItAndNobodyElseMayWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "files owned by root and by others can only be made as root";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path pkexec = dir / "bin/pkexec";
    makeProgram(pkexec, 0755);
    ASSERT_EQ(::chmod((dir / "bin").c_str(), 0755), 0);

    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& base)> make; // makes the helper, answers its path
        bool started;
    };
    auto plain = [](mode_t fileMode, mode_t folderMode) {
        // Copies the two modes, since the returned maker runs after plain's parameters are gone.
        // It checks with EXPECT because gtest's fatal assertions need a function returning void.
        return [=](const fs::path& base) {
            const fs::path p = base / "libexec/helper";
            makeProgram(p, fileMode);
            EXPECT_EQ(::chmod((base / "libexec").c_str(), folderMode), 0);
            return p;
        };
    };
    // Each refused case departs from an acceptable helper in one respect. Mode 0775 adds the
    // group's write bit and 0757 that of others. A folder with 01777 passes where 0777 fails: the
    // sticky bit keeps other users from renaming or deleting root's file in it.
    const Case cases[] = {
        {"root's, 0755, in a 0755 folder", plain(0755, 0755), true},
        {"0700", plain(0700, 0755), true},
        {"group may write", plain(0775, 0755), false},
        {"others may write", plain(0757, 0755), false},
        {"not executable", plain(0644, 0755), false},
        {"folder others may write", plain(0755, 0777), false},
        {"folder group may write", plain(0755, 0775), false},
        {"sticky folder others may write", plain(0755, 01777), true},
        {"owned by another user",
         [](const fs::path& base) {
             const fs::path p = base / "libexec/helper";
             makeProgram(p, 0755);
             // Only the file changes hands; its folder stays root's, so the file's owner alone
             // decides the refusal.
             EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
             return p;
         },
         false},
        {"folder owned by another user",
         [](const fs::path& base) {
             const fs::path p = base / "libexec/helper";
             makeProgram(p, 0755);
             // The file stays root's with 0755, but a folder's owner can replace what is in it.
             EXPECT_EQ(::chown((base / "libexec").c_str(), 65534, 65534), 0);
             return p;
         },
         false},
        {"a link to a trusted program",
         [&](const fs::path& base) {
             fs::create_directories(base / "libexec");
             // The target would pass by itself, so the refusal shows that the link is not simply
             // followed.
             fs::create_symlink(pkexec, base / "libexec/helper");
             return base / "libexec/helper";
         },
         false},
        {"missing", [](const fs::path& base) { return base / "libexec/helper"; }, false},
        {"relative", [](const fs::path&) { return fs::path("libexec/helper"); }, false},
        {"not plain", [plain](const fs::path& base) {
             // Makes an acceptable helper first, so that only the ".." in the returned path is
             // left to refuse.
             plain(0755, 0755)(base);
             return base / "libexec/../libexec/helper";
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case (case0, case1 and so on) keeps modes and owners from carrying over.
        const fs::path base = dir / ("case" + std::to_string(n++));
        fs::create_directories(base);
        const fs::path helper = c.make(base);
        FakeLauncher fake;
        EXPECT_EQ(launcher::launchHelperWithAdminRights(helper, fake.options(pkexec)), c.started ? 0 : -1);
        if (c.started) {
            ASSERT_EQ(fake.started.size(), 1u);
            EXPECT_EQ(fake.started[0], (std::vector<std::string>{pkexec.string(), helper.string()}));
        } else {
            EXPECT_TRUE(fake.started.empty());
        }
    }

    // Without pkexec nothing starts; nor with a path past 512 bytes.
    const fs::path helper = dir / "ok/helper";
    makeProgram(helper, 0755);
    ASSERT_EQ(::chmod((dir / "ok").c_str(), 0755), 0);
    FakeLauncher fake;
    // The helper is acceptable here, which leaves the absent pkexec as the reason for -1.
    EXPECT_EQ(launcher::launchHelperWithAdminRights(helper, fake.options(dir / "bin/no-pkexec")), -1);
    EXPECT_EQ(launcher::launchHelperWithAdminRights(fs::path("/" + std::string(600, 'a')), fake.options(pkexec)), -1);
    EXPECT_TRUE(fake.started.empty());
}

TEST(Launcher, HelperPathIsBesideTheBundle) {
    TempDir dir;
    bundle::setExecutablePathForTesting(dir / "Vemlo Recovery Software.app/Contents/MacOS/vemlo-recovery");
    // The path climbs from the executable out of the .app to the folder holding it, then down into
    // a sibling bundle.
    EXPECT_EQ(launcher::helperPath(),
              dir / "Vemlo Recovery Software Helper.app/Contents/MacOS/Vemlo Recovery Software Helper");
    // None installed there: nothing starts, and the log says why.
    TestApp app;
    EXPECT_EQ(launcher::launchHelperWithAdminRights(), -1);
    bool told = false;
    // Both phrases must stand in the same log line; two separate lines would not count.
    for (const std::string& line : app.logLines())
        told |= line.find("helper program not started") != std::string::npos &&
                line.find("not installed") != std::string::npos;
    EXPECT_TRUE(told);
    bundle::setExecutablePathForTesting({});
}

TEST(Launcher, UpdaterIsStartedWithoutArgumentsOnlyWhenInstalled) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path updater = dir / "updater";
    makeProgram(updater, 0755);
    FakeLauncher fake;
    // The pkexec path leads nowhere, yet the updater still starts: it is run directly, so its own
    // path is the whole argument vector.
    const auto options = fake.options("/nonexistent");
    EXPECT_FALSE(launcher::startUpdater("", options));
    EXPECT_FALSE(launcher::startUpdater("updater", options));
    EXPECT_FALSE(launcher::startUpdater(dir / "missing", options));
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(launcher::startUpdater(updater, options));
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0], (std::vector<std::string>{updater.string()}));
    if (::geteuid() == 0) {
        // Run by root, the updater must be as trustworthy as the helper.
        ASSERT_EQ(::chmod(updater.c_str(), 0777), 0);
        EXPECT_FALSE(launcher::startUpdater(updater, options));
        // Still the one entry from the accepted start above.
        EXPECT_EQ(fake.started.size(), 1u);
    }
}

TEST(Launcher, SpawnRunsTheProgramWithItsArgumentsAndNoShell) {
    TempDir dir;
    const fs::path out = dir / "out";
    // A shell would expand $HOME and the ';'; an argument vector passes them as they are.
    ASSERT_TRUE(launcher::spawnDetached({"/usr/bin/touch", out.string() + "$HOME;x"}));
    // The program runs detached, so its result is polled for: 200 rounds of 10 ms, about two
    // seconds at most.
    for (int i = 0; i < 200 && !fs::exists(out.string() + "$HOME;x"); ++i)
        ::usleep(10000);
    EXPECT_TRUE(fs::exists(out.string() + "$HOME;x"));
    EXPECT_FALSE(launcher::spawnDetached({(dir / "none").string()}));
}

} // namespace
