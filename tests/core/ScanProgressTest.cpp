#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "core/AutoRecoveryFiles.h"
#include "core/CarvingDrivers.h"
#include "core/ScanCheckpoint.h"
#include "core/ScanProgress.h"
#include "core/Volume.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "support/TestApp.h"
#include "ScanFakes.h"

namespace {

using namespace scanfakes;
using namespace std::chrono_literals;

std::vector<uint8_t> bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ScanProgress, StartsWithTwoReportsAndTheTimer) {
    TestApp app;
    auto v = Volume::initWithDictionary(mountedVolume("FAT32"));
    ScanProgress progress(*v, keys::kStatusSearchingLostFiles, 0, 1);
    progress.start();
    const auto posts = app.controller.progressUpdates();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0][keys::kProgressStatus].toString(), "Searching lost files...");
    EXPECT_EQ(posts[0][keys::kProgressType].toInt64(), 1);
    EXPECT_EQ(posts[0][keys::kBarMaxValue].toInt64(), 0);
    EXPECT_EQ(posts[1].size(), 1u);
    EXPECT_EQ(posts[1][keys::kTimeRemaining].toString(), "");
    EXPECT_TRUE(app.controller.called("setUpTimer"));
    // With 0 units done no periodic report is made.
    progress.report(0);
    EXPECT_FALSE(v->timerFireMethodCanRun());
}

TEST(ScanProgress, PeriodicReportIsDroppedWhileTheLastIsUnshownAndClampsPastTheRange) {
    TestApp app;
    auto clock = std::make_shared<InstantClock>();
    ClockScope scope(clock);
    auto v = Volume::initWithDictionary(mountedVolume("FAT32"));
    v->fileCount = 4;
    v->folderCount = 1;
    v->entryCount = 5;
    v->dataSize = 12345;
    ScanProgress progress(*v, keys::kStatusSearchingLostFiles, 1000000, 8);
    progress.start();
    app.controller.clear();
    clock->advance(10s);

    progress.report(1000); // a thousandth: still calculating
    ASSERT_TRUE(v->timerFireMethodCanRun());
    progress.report(500000); // dropped: the last one is not shown yet
    v->myTimerFireMethod();
    v->myTimerFireMethod(); // nothing new to show
    auto posts = app.controller.progressUpdates();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0][keys::kTimeRemaining].toString(), "Calculating ...");
    EXPECT_EQ(posts[0][keys::kBarDoubleValue].toUInt64(), 1000u);
    EXPECT_EQ(posts[0][keys::kPercentDone].toUInt64(), 0u);
    EXPECT_EQ(posts[0][keys::kTotalSize].toUInt64(), 1000000u * 8 * 512);
    EXPECT_EQ(posts[0][keys::kSizeDone].toUInt64(), 1000u * 8 * 512);
    EXPECT_EQ(posts[0][keys::kFiles].toInt64(), 4);
    EXPECT_EQ(posts[0][keys::kFolders].toInt64(), 1);
    EXPECT_EQ(posts[0][keys::kEntriesFound].toInt64(), 5);
    EXPECT_EQ(posts[0][keys::kData].toUInt64(), 12345u);
    EXPECT_EQ(posts[0][keys::kProgressStatus].toString(), "Searching lost files...");

    progress.report(250000); // a quarter in 10 s: 30 s left
    v->myTimerFireMethod();
    posts = app.controller.progressUpdates();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1][keys::kTimeRemaining].toString(), "0:00:00:30");
    EXPECT_EQ(posts[1][keys::kPercentDone].toUInt64(), 25u);

    // Skip spans and a last chunk can carry the count past the range: never past 100 %, never
    // a wrapped time.
    progress.report(1000000 + 4321);
    v->myTimerFireMethod();
    posts = app.controller.progressUpdates();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[2][keys::kPercentDone].toUInt64(), 100u);
    EXPECT_EQ(posts[2][keys::kTimeRemaining].toString(), "0:00:00:00");
    EXPECT_EQ(posts[2][keys::kBarDoubleValue].toUInt64(), 1000000u);
    EXPECT_EQ(posts[2][keys::kSizeDone].toUInt64(), posts[2][keys::kTotalSize].toUInt64());
}

TEST(ScanProgress, FiguresNeitherWrapNorDivideByZero) {
    EXPECT_EQ(ScanProgress::percentDone(5, 0), 0u);
    EXPECT_EQ(ScanProgress::percentDone(UINT64_MAX / 2, UINT64_MAX), 49u);
    EXPECT_EQ(ScanProgress::percentDone(UINT64_MAX, 3), 100u);
    EXPECT_EQ(ScanProgress::timeRemaining(0, 0, 5), "Calculating ...");
    EXPECT_EQ(ScanProgress::timeRemaining(1, 0, 5), "0:00:00:00");
    EXPECT_EQ(ScanProgress::timeRemaining(1000, 1000000, 5), "Calculating ...");
    EXPECT_EQ(ScanProgress::timeRemaining(1001, 1000000, 1), "0:00:16:38");
    EXPECT_EQ(ScanProgress::timeRemaining(10, 100, -4), "0:00:00:00");
}

TEST(ScanCheckpoint, WritesThePositionOnceTheIntervalIsPassed) {
    struct Case {
        uint64_t sectorsPerUnit;
        uint64_t firstWrittenAt; // the count of the unit whose number is first written
    };
    for (const Case c : {Case{1, 20001}, Case{0, 20001}, Case{8, 2501}, Case{2, 2501}}) {
        SCOPED_TRACE(c.sectorsPerUnit);
        TempDir dir;
        ASSERT_TRUE(autorecovery::createPair(dir.path()));
        ScanCheckpoint cp(dir.path(), c.sectorsPerUnit);
        const uint64_t first = 700;
        for (uint64_t n = 1; n < c.firstWrittenAt; ++n)
            cp.unit(first + n - 1);
        EXPECT_EQ(cp.written(), 0u);
        EXPECT_TRUE(bytesOf(autorecovery::positionFile(dir.path())).empty());
        cp.unit(first + c.firstWrittenAt - 1);
        EXPECT_EQ(cp.written(), 1u);
        const auto bytes = bytesOf(autorecovery::positionFile(dir.path()));
        ASSERT_EQ(bytes.size(), 8u);
        EXPECT_EQ(loadBE64(bytes.data()), first + c.firstWrittenAt - 1);
        EXPECT_EQ(autorecovery::readPosition(dir.path()), first + c.firstWrittenAt - 1);
        // The count starts again; a chunk that could not be read still counts.
        cp.skipped(cp.interval());
        cp.unit(1u << 30);
        EXPECT_EQ(cp.written(), 2u);
        EXPECT_EQ(bytesOf(autorecovery::positionFile(dir.path())).size(), 8u);
        EXPECT_EQ(autorecovery::readPosition(dir.path()), 1u << 30);
    }
}

TEST(ScanCheckpoint, ResumesFromTheSavedPositionOrStepsOverWhatFollowsIt) {
    struct Case {
        uint64_t saved, interval, first;
        bool stepOver;
        uint64_t start;
    };
    const Case cases[] = {
        {100, 20000, 0, false, 100},
        {70000, 2500, 50000, false, 70000},
        {0, 20000, 0, false, 0},         // no checkpoint was written: from the first unit
        {0, 20000, 50000, false, 50000}, // not below the range either
        {10, 2500, 90000, false, 90000},
        // A resumed pass that died before its first checkpoint: interval + 10 further.
        {100, 20000, 0, true, 20110},
        {70000, 2500, 50000, true, 72510},
        {0, 20000, 50000, true, 70010},
        {UINT64_MAX - 5, 20000, 0, true, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanCheckpoint::resumeStart(c.saved, c.interval, c.first, c.stepOver), c.start) << c.saved;
}

TEST(ScanCheckpoint, OwnFilesOnlyNeverCreatedOrFollowed) {
    TempDir dir;
    {
        // Missing files are not made: the search goes on without checkpoints.
        ScanCheckpoint cp(dir.path(), 1);
        EXPECT_EQ(cp.recordFileDescriptor(), -1);
        for (uint64_t u = 0; u < 20001; ++u)
            cp.unit(u);
        cp.fileRegistered();
        EXPECT_EQ(cp.written(), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Links planted under both names are not written through.
    writeFile(dir / "victim", std::vector<uint8_t>{1, 2, 3});
    std::filesystem::create_symlink(dir / "victim", autorecovery::positionFile(dir.path()));
    std::filesystem::create_symlink(dir / "victim", autorecovery::recordFile(dir.path()));
    {
        ScanCheckpoint cp(dir.path(), 1);
        EXPECT_EQ(cp.recordFileDescriptor(), -1);
        for (uint64_t u = 0; u < 20001; ++u)
            cp.unit(u);
    }
    EXPECT_EQ(bytesOf(dir / "victim"), (std::vector<uint8_t>{1, 2, 3}));
    // Making the pair replaces the links themselves.
    ASSERT_TRUE(autorecovery::createPair(dir.path()));
    EXPECT_FALSE(std::filesystem::is_symlink(autorecovery::positionFile(dir.path())));
    EXPECT_EQ(bytesOf(dir / "victim"), (std::vector<uint8_t>{1, 2, 3}));
    // A FIFO under the name is refused, not waited on.
    std::filesystem::remove(autorecovery::positionFile(dir.path()));
    ASSERT_EQ(::mkfifo(autorecovery::positionFile(dir.path()).c_str(), 0600), 0);
    ScanCheckpoint fifo(dir.path(), 1);
    fifo.skipped(30000);
    fifo.unit(5);
    EXPECT_EQ(fifo.written(), 0u);
    EXPECT_FALSE(autorecovery::readPosition(dir.path()));
}

TEST(AutoRecoveryFiles, PositionFileReadsBackAsTheReaderDoes) {
    TempDir dir;
    EXPECT_FALSE(autorecovery::readPosition(dir.path()));
    ASSERT_TRUE(autorecovery::createPair(dir.path()));
    EXPECT_EQ(autorecovery::readPosition(dir.path()), 0u); // empty: no checkpoint yet
    writeFile(autorecovery::positionFile(dir.path()), {0, 0, 1});
    EXPECT_EQ(autorecovery::readPosition(dir.path()), 0u); // short
    writeFile(autorecovery::positionFile(dir.path()), {0, 0, 0, 0, 0, 1, 0, 2, 9, 9});
    EXPECT_EQ(autorecovery::readPosition(dir.path()), 0x10002u);
    autorecovery::removePair(dir.path());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(autorecovery::createPair({}));
}

TEST(AutoRecoveryFiles, FolderIsTheExecutablesOrThePerUserStateFolder) {
    TempDir dir;
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    bundle::setExecutablePathForTesting(bin / "vemlo-recovery");
    EXPECT_EQ(autorecovery::folder(), bin);

    // An installed program: its folder is not writable (root may write anywhere, so the test
    // only holds for other users).
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const std::string saved = oldState ? oldState : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const std::filesystem::path state = autorecovery::stateFolder();
    EXPECT_EQ(state, dir / "state" / "vemlo-recovery");
    struct stat st {};
    ASSERT_EQ(::lstat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (::geteuid() != 0) {
        std::filesystem::permissions(bin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(autorecovery::folder(), state);
        std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
    }
    // A link in the state folder's place is not used.
    std::filesystem::remove_all(dir / "state");
    std::filesystem::create_directories(dir / "state");
    std::filesystem::create_directory_symlink(dir.path(), dir / "state" / "vemlo-recovery");
    EXPECT_EQ(autorecovery::stateFolder(), std::filesystem::path());
    // A relative value is ignored in favour of the home folder.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(autorecovery::stateFolder(), dir / ".local" / "state" / "vemlo-recovery");

    if (oldState)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    bundle::setExecutablePathForTesting({});
}

// The stand-in walks its range as a driver does: checkpoints, resume start, end of range.
TEST(CarvingStandIn, WalksTheRangeFromTheResumeStart) {
    struct Case {
        float startPos, endPos;
        uint8_t resumed;
        uint64_t saved;
        std::optional<uint64_t> checkpoint; // the first position written
        bool periodic;
    };
    const Case cases[] = {
        {0, 100, 0, 0, 20000, true},
        {50, 100, 0, 0, 70000, true},
        {50, 100, 1, 0, 70000, true},       // no checkpoint saved: from the first unit
        {0, 100, 1, 20000, 40000, true},    // the saved unit, then a whole interval
        {50, 100, 1, 100000, std::nullopt, false}, // the resume start lies at the end
        {30, 30, 0, 0, std::nullopt, false},      // an empty range: the two start reports only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startPos) + ".." + std::to_string(c.endPos) + " saved " + std::to_string(c.saved));
        TestApp app;
        TempDir dir;
        ASSERT_TRUE(autorecovery::createPair(dir.path()));
        auto v = Volume::initWithDictionary(mountedVolume("FAT32", 100000));
        v->setRawSearchStart(c.startPos, c.endPos);
        v->autoCrashRecovery = c.resumed;
        carvingStandIn({*v, CarvingDriver::signatureSearchExFATStartAt, c.saved, dir.path()});
        // The file holds the last checkpoint, a whole number of intervals (and the unit that
        // passed each) after the first.
        EXPECT_EQ(autorecovery::readPosition(dir.path()).value_or(0) != 0, c.checkpoint.has_value());
        if (c.checkpoint) {
            const uint64_t written = autorecovery::readPosition(dir.path()).value();
            EXPECT_EQ((written - *c.checkpoint) % 20001, 0u) << written;
        }
        EXPECT_EQ(v->timerFireMethodCanRun(), c.periodic);
        EXPECT_EQ(app.controller.progressUpdates().size(), 2u);
    }
}

} // namespace
