/*
 * Runs whole scan requests on the test's own thread against recording passes and drivers, then
 * checks which steps ran, in what order, and what the shell was told. EntryRun holds one such
 * set-up: a test builds it from a dictionary, may swap its passes, calls run(), and then reads the
 * pass calls, the driver log and finalReport(). A table of layouts covers the choice of pass and
 * driver; the tests after it cover step order, resuming, aborting, the request's signatures, the
 * pause handshake and failed reads. Tests that scan the same volume twice free its tree in
 * between.
 */
#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/AutoRecoveryFiles.h"
#include "core/ScanEntries.h"
#include "core/Volume.h"
#include "platform/MainThread.h"
#include "signatures/SigNode.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"
#include "ScanFakes.h"

namespace {

using namespace scanfakes;
using D = CarvingDriver;

// fillVIB is the first step for a mounted HFS+ volume and stands here for that whole body, while
// startMakingTreeHFS marks the tree scan of an HFS+ partition. bodyPass() knows only these names:
// a pass left out of the list reads as no pass at all, and rows that expect "" would still
// succeed.
const std::vector<std::string> kBodyPasses = {
    "fillVIB",
    "startMakingTreeHFS",
    "startFATFileSystemRecovery",
    "startExFATFileSystemRecovery",
    "startExFATFormattedFileSystemRecovery",
    "startAPFSFileSystemRecovery",
    "startAPFSFileSystemRecoveryVolumeRecovery",
};

// The file-system pass that ran, "" for none (two would be a fault).
std::string bodyPass(const std::vector<std::string>& calls) {
    // A second match fails the test without ending it, and the later name is then returned. The
    // calls "fillVIB", "checkCatalogAndExtentsFile" give "fillVIB", because the second name is not
    // in the list.
    std::string found;
    for (const std::string& c : calls)
        if (std::find(kBodyPasses.begin(), kBodyPasses.end(), c) != kBodyPasses.end()) {
            EXPECT_TRUE(found.empty()) << "two passes: " << found << ", " << c;
            found = c;
        }
    return found;
}

// The drivers that the table expects for scan methods 0 and 1. All others must run without a call
// to populateBTreeSigArray, so a new driver for these methods has to be added here or its rows
// fail.
bool plainDriver(D d) {
    return d == D::signatureSearchStartAt || d == D::signatureSearchFATStartAt || d == D::signatureSearchExFATStartAt ||
           d == D::signatureSearchAPFSStartAt || d == D::signatureSearchDiskStartAt || d == D::signatureSearchVolStartAt;
}

// One scan entry run on the test's thread (the main thread: every call to the shell runs at
// once) with recording passes and drivers and a clock that does not wait.
struct EntryRun {
    // Members are destroyed from last to first, so the controller in app outlives the volume and
    // the clock scope.
    TestApp app;
    std::shared_ptr<InstantClock> clock = std::make_shared<InstantClock>();
    // Initialized from clock, so it must stay declared after it. A test may nest another
    // ClockScope inside this one, as the pause test does.
    ClockScope clockScope{clock};
    std::shared_ptr<RecordingPasses> passes = std::make_shared<RecordingPasses>();
    std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
    std::unique_ptr<Volume> volume;

    explicit EntryRun(const Value& dictionary) : volume(Volume::initWithDictionary(dictionary)) {}
    // The check covers a dictionary that gave no Volume: the layout test's ASSERT then returns
    // early and this destructor still runs.
    ~EntryRun() {
        if (volume)
            freeTree(*volume);
    }
    // Reads passes at the moment of the call, so a test that brings its own passes must store them
    // before run(). The driver table is made anew each time but records into the shared log.
    ScanEnvironment environment() const {
        ScanEnvironment env;
        env.passes = passes;
        env.drivers = recordingDrivers(drivers);
        return env;
    }
    void run(const ScanRequest& request) {
        // The scan is over when this call returns. The pump then works off what is still queued
        // for the main thread, so that finalReport() sees the last update.
        ScanEntries(*volume, environment()).run(request);
        mainthread::pump();
    }
    // The last update to arrive, whatever it holds. With no updates it gives an empty Value, since
    // back() on an empty list is undefined.
    Value finalReport() const {
        const auto posts = app.controller.progressUpdates();
        return posts.empty() ? Value() : posts.back();
    }
};

struct LayoutCase {
    const char* content;
    // In the table, 0 looks for deleted files without carving, 1 and 2 also carve the volume, 3
    // carves a whole disk, 4 is a partition's tree scan with carving and 5 the same without.
    int rawSearchMode;
    int scanMode; // picks the method: 0/1 plain, 2/3 photo-and-file, else none
    // "" when no file-system pass may run; an empty driver likewise means that no driver may
    // start.
    const char* pass;
    std::optional<D> driver;
    const char* status;
    // The one extra key the final report must hold, or null when it must hold neither
    // kStopAnimation nor kBarDoubleValue.
    const char* extraKey;
};

// GoogleTest finds this by its name and signature and uses it to print the row of a failed case in
// readable form.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "content \"" << c.content << "\" mode " << c.rawSearchMode << " scanMode " << c.scanMode;
}

class ScanLayouts : public testing::TestWithParam<LayoutCase> {};

// Entry, body, driver row and final report for each content, raw-search mode and method.
TEST_P(ScanLayouts, RunTheBodyAndDriverOfTheirRow) {
    const LayoutCase& c = GetParam();
    EntryRun r(targetFor(c.rawSearchMode, c.content));
    ASSERT_TRUE(r.volume);
    r.volume->setRawSearchStart(0, 100);
    auto request = ScanRequest::forRawSearchMode(c.rawSearchMode, c.scanMode, 0, {});
    ASSERT_TRUE(request);
    r.run(*request);

    const auto calls = r.passes->calls();
    EXPECT_EQ(bodyPass(calls), c.pass);
    const auto runs = r.drivers->copy();
    if (c.driver) {
        // Asserted rather than expected, because the checks below index runs[0]. Comparing driver
        // names instead of enum values keeps a failure message readable.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(carvingDriverName(runs[0].first), carvingDriverName(*c.driver));
        EXPECT_EQ(runs[0].second, 0u);
        // Plain drivers search the signature groups made before the handshake.
        EXPECT_EQ(r.passes->called("populateBTreeSigArray"), plainDriver(*c.driver));
        // In the table these two drivers belong to the mounted HFS+ rows only. An HFS+ partition
        // in mode 4 gets a different driver and must not make this call.
        EXPECT_EQ(r.passes->called("fillAllocationExt"), *c.driver == D::signatureSearchStartAt ||
                                                            *c.driver == D::signatureSearchOnFreeSpaceOnlyStartAt);
        EXPECT_TRUE(r.app.controller.called("rawScanStarted"));
    } else {
        EXPECT_TRUE(runs.empty());
        // With no driver to start, the pause handshake must not take place either. The row FAT16,
        // mode 1, scanMode 4 asks for carving but its method picks no driver, so it ends up here.
        EXPECT_FALSE(r.app.controller.called("rawScanStarted"));
    }
    // Every request that carves stops the drivers' timer, also with no driver to run.
    const bool carves = c.rawSearchMode >= 1 && c.rawSearchMode <= 4;
    // Modes 0 and 5 are not checked for this call at all; the test does not demand that it is
    // absent there.
    if (carves) {
        EXPECT_TRUE(r.app.controller.called("invalidateTimer"));
    }
    EXPECT_TRUE(r.passes->called("processDuplicateEntries"));

    const Value last = r.finalReport();
    EXPECT_TRUE(last[keys::kTreeComplete].toBool());
    EXPECT_EQ(last[keys::kProgressStatus].toString(), c.status);
    // Each key must be present exactly when it is the row's extraKey. The null test comes first
    // because a std::string must not be built from a null pointer.
    for (const char* key : {keys::kStopAnimation, keys::kBarDoubleValue})
        EXPECT_EQ(last.contains(key), c.extraKey && std::string(key) == c.extraKey) << key;
    // The loop above proves only that the key is there; this checks that the bar is set to 0.
    if (c.extraKey && std::string(c.extraKey) == keys::kBarDoubleValue) {
        EXPECT_EQ(last[keys::kBarDoubleValue].toInt64(), 0);
    }

    // Root: ID 2 under 1; the whole disk's is marked deleted.
    ASSERT_TRUE(r.volume->dirRoot);
    EXPECT_EQ(r.volume->dirRoot.load()->nodeID, kRootNodeID);
    EXPECT_EQ(r.volume->dirRoot.load()->parentID, kRootParentID);
    EXPECT_EQ(NewDirOps::fileNameOfDir(r.volume->dirRoot), u"Root");
    EXPECT_EQ(r.volume->dirRoot.load()->deleted, c.rawSearchMode == 3 ? 1 : 0);
}

const char* const kTreeCompleted = "Tree Completed ...";
const char* const kDefault = "default";
const char* const kStop = keys::kStopAnimation;
const char* const kBar = keys::kBarDoubleValue;

// Modes 0 to 3 end with "Tree Completed ..." and modes 4 and 5 with "default". In modes 1 to 3
// scanMode selects the driver, so FAT32 in mode 1 gets signatureSearchFATStartAt for 0, while
// FAT16 gets none for 4. The mode 4 rows differ: scanMode 4 and 5 both expect a photo-and-file
// driver. Rows are named by position, row0 first, so inserting one renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanLayouts,
    testing::Values(
        // Mounted volumes, scanForDeletedFiles.
        LayoutCase{"FAT32", 0, 0, "startFATFileSystemRecovery", std::nullopt, kTreeCompleted, kStop},
        LayoutCase{"FAT32", 1, 0, "startFATFileSystemRecovery", D::signatureSearchFATStartAt, kTreeCompleted, kStop},
        LayoutCase{"FAT32", 1, 2, "startFATFileSystemRecovery", D::signatureSearchOnFreeSpaceOnFATVolumeStartAt,
                   kTreeCompleted, kStop},
        LayoutCase{"FAT12", 2, 3, "startFATFileSystemRecovery", D::signatureSearchOnFreeSpaceOnFATVolumeStartAt,
                   kTreeCompleted, kStop},
        LayoutCase{"FAT16", 1, 4, "startFATFileSystemRecovery", std::nullopt, kTreeCompleted, kStop},
        LayoutCase{keys::kContentExFAT, 0, 0, "startExFATFileSystemRecovery", std::nullopt, kTreeCompleted, kStop},
        LayoutCase{keys::kContentExFAT, 1, 0, "startExFATFileSystemRecovery", D::signatureSearchExFATStartAt,
                   kTreeCompleted, kStop},
        LayoutCase{keys::kContentExFAT, 2, 2, "startExFATFileSystemRecovery",
                   D::signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt, kTreeCompleted, kStop},
        LayoutCase{"APFS", 0, 0, "startAPFSFileSystemRecovery", std::nullopt, kTreeCompleted, kStop},
        LayoutCase{"APFS", 1, 1, "startAPFSFileSystemRecovery", D::signatureSearchAPFSStartAt, kTreeCompleted, kStop},
        LayoutCase{"APFS", 1, 3, "startAPFSFileSystemRecovery",
                   D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt, kTreeCompleted, kStop},
        LayoutCase{"Apple_HFS", 0, 0, "fillVIB", std::nullopt, kTreeCompleted, nullptr},
        LayoutCase{"Apple_HFSX", 1, 0, "fillVIB", D::signatureSearchStartAt, kTreeCompleted, nullptr},
        LayoutCase{"Apple_HFS", 2, 2, "fillVIB", D::signatureSearchOnFreeSpaceOnlyStartAt, kTreeCompleted, nullptr},
        // Content that no body reads: Root, the whole volume carved, the report still posted.
        LayoutCase{"Windows_NTFS", 0, 0, "", std::nullopt, kTreeCompleted, kStop},
        LayoutCase{"Windows_NTFS", 2, 0, "", D::signatureSearchVolStartAt, kTreeCompleted, kStop},
        LayoutCase{"", 2, 2, "", D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt, kTreeCompleted, kStop},
        LayoutCase{keys::kContentAPFSContainer, 2, 2, "", D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt,
                   kTreeCompleted, kStop},
        // Whole disks.
        LayoutCase{"", 3, 1, "", D::signatureSearchDiskStartAt, kTreeCompleted, kBar},
        LayoutCase{"", 3, 3, "", D::signatureSearchDiskPhotoMethodStartAt, kTreeCompleted, kBar},
        LayoutCase{"", 3, 5, "", std::nullopt, kTreeCompleted, kBar},
        // Tree scans of partitions.
        LayoutCase{"Apple_HFS", 4, 4, "startMakingTreeHFS", D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt,
                   kDefault, nullptr},
        LayoutCase{"FAT32", 4, 4, "startFATFileSystemRecovery",
                   D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt, kDefault, nullptr},
        LayoutCase{keys::kContentExFAT, 4, 4, "startExFATFormattedFileSystemRecovery",
                   D::signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt, kDefault, nullptr},
        LayoutCase{keys::kContentAPFSContainer, 4, 5, "startAPFSFileSystemRecoveryVolumeRecovery",
                   D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt, kDefault, nullptr},
        LayoutCase{"Linux", 4, 4, "", D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt, kDefault, nullptr},
        LayoutCase{"Apple_HFSX", 5, 4, "startMakingTreeHFS", std::nullopt, kDefault, nullptr},
        LayoutCase{"FAT16", 5, 5, "startFATFileSystemRecovery", std::nullopt, kDefault, nullptr},
        LayoutCase{"APFS", 5, 4, "startAPFSFileSystemRecoveryVolumeRecovery", std::nullopt, kDefault, nullptr}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return "row" + std::to_string(info.index); });

TEST(ScanEntries, HFSDeletedFilePassRunsItsStepsInOrder) {
    EntryRun r(mountedVolume("Apple_HFS"));
    r.passes->orphansFound = 3;
    r.run(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
    // The sleep calls form two separate pairs, one around the fragment, orphan and journal steps
    // and one around rearranging the extents. The first is closed before the second opens.
    const std::vector<std::string> expected = {
        "fillVIB",
        "checkCatalogAndExtentsFile",
        "startMakingTreeDeletedFileScan",
        "setOrphEntriesTotal(0)",
        "getJournalSizeAndStart",
        "startPreventingSleep",
        "searchCatFragsForDeletedFiles",
        "processOrphanEntriesWithIncrement(0,1)",
        "searchJournalForExtraExtents",
        "stopPreventingSleep",
        "startPreventingSleep",
        "rearrangeExtsFound",
        "stopPreventingSleep",
        "processDuplicateEntries",
    };
    // Compares the complete list, so an extra, missing or swapped call fails.
    EXPECT_EQ(r.passes->calls(), expected);
    EXPECT_EQ(r.volume->treeScanMode, 1);
    EXPECT_FALSE(r.volume->btreeNormalScan);
    // The extents step shows its own status, started then stopped.
    std::vector<std::string> rearranging;
    // Keeps only the updates with this status text and counts one as a stop if it lacks
    // kStartAnimation, so a third update with the same text would also fail.
    for (const Value& u : r.app.controller.progressUpdates())
        if (u[keys::kProgressStatus].toString() == "Rearranging extra extents ...")
            rearranging.push_back(u.contains(keys::kStartAnimation) ? "start" : "stop");
    EXPECT_EQ(rearranging, (std::vector<std::string>{"start", "stop"}));

    // With carving the HFS+ body carves only for a carve flag of exactly 1.
    EntryRun two(mountedVolume("Apple_HFS"));
    // The same request goes to both volumes, so the format alone makes the difference: carve flag
    // 2 starts no driver on HFS+ and one on FAT32.
    ScanRequest request = *ScanRequest::forRawSearchMode(1, 0, 0, {});
    request.carveFlag = 2;
    two.run(request);
    EXPECT_TRUE(two.drivers->copy().empty());
    EntryRun fat(mountedVolume("FAT32"));
    fat.run(request);
    EXPECT_EQ(fat.drivers->copy().size(), 1u);
}

TEST(ScanEntries, AResumeRunsNoRootAndNoPassAndCarvesFromItsPosition) {
    struct Case {
        const char* content;
        int rawSearchMode;
        std::vector<std::string> passesRun;
    };
    const Case cases[] = {
        {"FAT32", 1, {}},
        {keys::kContentExFAT, 2, {}},
        // HFS+ reads its header and B-tree files again, and runs no deleted-file step.
        {"Apple_HFS", 1, {"fillVIB", "checkCatalogAndExtentsFile"}},
        {"FAT32", 4, {}},
        {"Apple_HFS", 4, {}},
        {"", 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " mode " + std::to_string(c.rawSearchMode));
        EntryRun r(targetFor(c.rawSearchMode, c.content));
        // The tree the auto-recovery reader restored.
        NewDir* restored = newNDir();
        // Has to be set before run(): a resume keeps the tree it finds here and makes a Root only
        // when there is none, as the lost case below shows.
        r.volume->setDirRoot(restored);
        // The last argument is the carving position. Being other than 0 it makes the request a
        // resume, and the driver must receive exactly this number.
        r.run(*ScanRequest::forRawSearchMode(c.rawSearchMode, 2, 0, {}, 123456));
        EXPECT_EQ(r.volume->autoCrashRecovery, 1);
        // Compares the pointer, because a newly made Root could carry the same ID and still have
        // lost the restored entries.
        EXPECT_EQ(r.volume->dirRoot, restored);
        std::vector<std::string> passes;
        // Keeps only steps that read the file system. A one-element list turns bodyPass() into a
        // membership test, and other calls, such as clean-up, are left out of the comparison.
        for (const std::string& call : r.passes->calls())
            if (call == "fillVIB" || call == "checkCatalogAndExtentsFile" || bodyPass({call}) != "" ||
                call.starts_with("startMakingTreeDeletedFileScan"))
                passes.push_back(call);
        EXPECT_EQ(passes, c.passesRun);
        const auto runs = r.drivers->copy();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].second, 123456u);
        EXPECT_TRUE(r.finalReport()[keys::kTreeComplete].toBool());
    }

    // A resume whose tree could not be restored still carves under a Root.
    EntryRun lost(mountedVolume("FAT32"));
    lost.run(*ScanRequest::forRawSearchMode(1, 2, 0, {}, 7));
    ASSERT_TRUE(lost.volume->dirRoot);
    EXPECT_EQ(lost.volume->dirRoot.load()->nodeID, kRootNodeID);

    // A request that ends in the number 0 is a fresh scan: Root, the pass, carving from 0.
    EntryRun fresh(mountedVolume("FAT32"));
    fresh.run(ScanRequest::fromArray(ScanRequest::Entry::DeletedFiles,
                                     {Value(1), Value(1), ScanRequest::Signatures{}, Value(0)}));
    EXPECT_EQ(fresh.volume->autoCrashRecovery, 0);
    EXPECT_TRUE(fresh.passes->called("startFATFileSystemRecovery"));
    ASSERT_EQ(fresh.drivers->copy().size(), 1u);
    EXPECT_EQ(fresh.drivers->copy()[0].second, 0u);
}

TEST(ScanEntries, TreeScanTextSetsTheModeAndAnAbortSkipsCarvingAndCleanUp) {
    EntryRun r(partition("Apple_HFS"));
    // A value that neither request sets, so it shows whether the field was written: the text
    // request must leave 7, the mode 5 request must replace it with 1.
    r.volume->treeScanMode = 7;
    r.run(ScanRequest::fromArray(ScanRequest::Entry::Tree, {Value("Quick Scan"), Value(0)}));
    EXPECT_EQ(r.volume->scanMode, "Quick Scan");
    EXPECT_EQ(r.volume->treeScanMode, 7); // another text leaves it
    // The next run makes a Root of its own on the same volume, so the first tree is released here.
    freeTree(*r.volume);
    r.run(*ScanRequest::forRawSearchMode(5, 5, 1, {}));
    EXPECT_EQ(r.volume->treeScanMode, 1);

    // The HFS+ branch gave up (its alert sent the shell back to the list).
    class AbortingPasses : public RecordingPasses {
    public:
        // Not owned. It is filled in after construction, because the volume exists only once its
        // EntryRun does.
        Volume* v = nullptr;
        void startMakingTreeHFS() override {
            // Recorded before the flag goes up, so the log still shows that the pass ran.
            RecordingPasses::startMakingTreeHFS();
            v->aborting = 1;
        }
    };
    EntryRun aborted(partition("Apple_HFS"));
    auto passes = std::make_shared<AbortingPasses>();
    passes->v = aborted.volume.get();
    aborted.passes = passes;
    aborted.run(*ScanRequest::forRawSearchMode(4, 4, 0, {}));
    // Without the abort this request would start a driver, as the table's Apple_HFS row for mode 4
    // shows, so an empty log proves that the flag was looked at after the pass.
    EXPECT_TRUE(aborted.drivers->copy().empty());
    EXPECT_FALSE(passes->called("processDuplicateEntries"));
    // The final report still comes: it ends the running scan in the shell.
    EXPECT_TRUE(aborted.finalReport()[keys::kTreeComplete].toBool());
    EXPECT_EQ(aborted.finalReport()[keys::kProgressStatus].toString(), "default");
}

TEST(ScanEntries, SignaturesOfTheRequestBecomeTheVolumesList) {
    EntryRun r(mountedVolume("FAT32"));
    const ScanRequest::Signatures sigs{std::make_shared<SigNode>(), std::make_shared<SigNode>()};
    class KeepingPasses : public RecordingPasses {
    public:
        Volume* v = nullptr;
        size_t seen = 0;
        void populateBTreeSigArray() override {
            RecordingPasses::populateBTreeSigArray();
            // The size is taken inside the pass, which proves that the request's list is in place
            // before the signature groups are made from it.
            seen = v->sigArray.size();
        }
    };
    auto passes = std::make_shared<KeepingPasses>();
    passes->v = r.volume.get();
    r.passes = passes;
    // Method 0 matters here: it picks a plain driver, and only those bring the call to
    // populateBTreeSigArray. With method 2 seen would stay 0.
    r.run(*ScanRequest::forRawSearchMode(1, 0, 0, sigs));
    EXPECT_EQ(passes->seen, 2u);
}

// The pause handshake: the worker watches the flag until the shell lowers it, in short ticks,
// and does not wait at all when the shell lowered it before answering.
TEST(ScanEntries, CarvingWaitsForThePauseFlagToFall) {
    class PausingShell : public RecordingAppController {
    public:
        void rawScanStarted(Volume* v) override {
            RecordingAppController::rawScanStarted(v);
            // Raised inside the call, so the flag is already up when the worker first looks at it.
            // Storing the volume also tells the clock below whose flag to lower.
            v->setPauseThread(1);
            volume = v;
            if (lowerAtOnce)
                v->setPauseThread(0);
        }
        Volume* volume = nullptr;
        bool lowerAtOnce = false;
    };
    // The writer lowers the flag after the third look.
    class LoweringClock : public InstantClock {
    public:
        PausingShell* shell = nullptr;
        bool sleepFor(Duration d, const std::atomic<bool>& c) override {
            // Called first so that sleeps() already includes this tick. The flag then falls during
            // the third sleep, and the worker's next look ends the wait at exactly 3.
            InstantClock::sleepFor(d, c);
            if (sleeps() == 3 && shell->volume)
                shell->volume->setPauseThread(0);
            return true;
        }
    };
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "lowered before answering" : "lowered by the writer");
        EntryRun r(mountedVolume("FAT32"));
        PausingShell shell;
        shell.lowerAtOnce = atOnce;
        gAppController.store(&shell);
        auto clock = std::make_shared<LoweringClock>();
        clock->shell = &shell;
        // Takes the place of EntryRun's own clock for this round only.
        ClockScope scope(clock);
        r.run(*ScanRequest::forRawSearchMode(1, 0, 0, {}));
        EXPECT_EQ(clock->sleeps(), atOnce ? 0 : 3);
        // Measured in the clock's own time, not real time: three ticks together must stay under
        // 100 ms, so they average less than 34 ms each.
        EXPECT_LT(clock->now(), std::chrono::milliseconds(100)) << "the worker waited far longer than the writer";
        EXPECT_EQ(r.drivers->copy().size(), 1u);
        // The local shell is destroyed before r, so the global pointer must go back to r's
        // controller first. The checks above are all EXPECT, so a failed one still reaches this
        // line.
        gAppController.store(&r.app.controller);
    }
}

// A disk that fails its reads: the scan's first failure shows its alert, the rest are only
// counted, the final report names them all, and the next scan starts from none.
TEST(ScanEntries, FailedReadsAlertOnceAndTheFinalReportCountsThem) {
    EntryRun r(mountedVolume("FAT32")); // its device does not exist
    auto env = r.environment();
    auto table = std::make_shared<CarvingDriverTable>();
    // Fills every slot, so the failing reads happen whichever driver the request picks.
    for (size_t i = 0; i < kCarvingDriverCount; ++i)
        table->set(static_cast<D>(i), [](const CarvingRun& run) {
            uint8_t sector[512];
            // Three reads, at 0, 40 and 80, each of which must report failure.
            for (uint64_t s = 0; s < 3; ++s)
                EXPECT_FALSE(run.volume.readSector(s * 40, 1, sector));
        });
    env.drivers = table;
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        const size_t alertsBefore = r.app.controller.alerts().size();
        // Calls ScanEntries directly, because EntryRun::run() would build an environment with the
        // recording drivers instead of this table.
        ScanEntries(*r.volume, env).run(*ScanRequest::forRawSearchMode(1, 0, 0, {}));
        mainthread::pump();
        const auto alerts = r.app.controller.alerts();
        // The controller keeps the alerts of both rounds, so each scan is measured by its
        // increase: one new alert for three failed reads.
        ASSERT_EQ(alerts.size(), alertsBefore + 1);
        EXPECT_EQ(alerts.back().title, "! Could not open drive");
        EXPECT_TRUE(r.finalReport()[keys::kTreeComplete].toBool());
        // Must be 3 in both rounds; a count carried over from the first scan would give 6 in the
        // second.
        EXPECT_EQ(r.finalReport()[keys::kUnreadableReads].toUInt64(), 3u);
        freeTree(*r.volume);
    }
}

} // namespace
