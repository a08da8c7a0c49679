#include "carving/CarvingFixture.h"
#include "carving/CarvingGeometry.h"
#include "carving/CarvingLoop.h"
#include "carving/UnitExaminer.h"
#include "core/AutoRecoveryFiles.h"
#include "core/ScanCheckpoint.h"
#include "tree/NodeRecord.h"

namespace {

using namespace carvetest;

std::vector<uint8_t> jpegSample() {
    const auto p = corpus::carveSample("jpg/j08_320_small.jpg");
    return p.empty() ? std::vector<uint8_t>() : readBytes(p);
}

// An image of `sectors` zero sectors with the JPEG sample at each of `at`.
std::filesystem::path imageWith(const TempDir& dir, uint64_t sectors, const std::vector<uint64_t>& at,
                                const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> bytes(sectors * 512, 0);
    for (uint64_t s : at)
        std::copy(jpeg.begin(), jpeg.end(), bytes.begin() + static_cast<ptrdiff_t>(s * 512));
    const auto path = dir / ("img" + std::to_string(sectors) + "_" + std::to_string(at.size()));
    writeFile(path, bytes);
    return path;
}

std::vector<uint64_t> starts(const DriverRun& run) {
    std::vector<uint64_t> s;
    for (const auto& [start, node] : run.files())
        s.push_back(start);
    return s;
}

class ChunkLoop : public ::testing::Test {
protected:
    void SetUp() override {
        jpeg_ = jpegSample();
        if (jpeg_.empty())
            GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
        sigs_ = signatures("Sig_PR");
        ASSERT_FALSE(sigs_.empty());
    }
    TempDir dir;
    std::vector<uint8_t> jpeg_;
    SigNode::List sigs_;
};

// The device is shorter than its dictionary says: units past its end are never examined, so
// the last chunk's bytes are not looked at twice under other sector numbers.
TEST_F(ChunkLoop, ADeviceShorterThanItsSizeGivesNoGhostFiles) {
    const auto path = imageWith(dir, 1000 + 13, {990}, jpeg_);
    for (CarvingDriver d : {CarvingDriver::signatureSearchDiskPhotoMethodStartAt,
                            CarvingDriver::signatureSearchDiskStartAt}) {
        DriverRun run(wholeDisk(path, 40 * 1013 * 512));
        const auto t = run.run(d, d == CarvingDriver::signatureSearchDiskStartAt ? signatures("Sig_FR") : sigs_);
        EXPECT_EQ(t.endUnit, 1013u);
        EXPECT_EQ(starts(run), std::vector<uint64_t>{990});
    }
}

// A range that ends inside a chunk: the file at the end unit is not examined, the one just
// before it is, and units done never pass the range.
TEST_F(ChunkLoop, NoUnitAtOrPastTheRangeEndIsExamined) {
    const uint64_t sectors = 4000;
    const auto path = imageWith(dir, sectors, {1979, 2000}, jpeg_);
    DriverRun run(wholeDisk(path, sectors * 512));
    run.v->setRawSearchStart(0, 50); // 2000 units: ends 20 units into a chunk
    const auto t = run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs_);
    EXPECT_EQ(t.endUnit, 2000u);
    EXPECT_LE(t.unitsDone, 2000u);
    EXPECT_EQ(starts(run), std::vector<uint64_t>{1979});
}

// Ranges in double precision: two ranges that meet at a percentage neither skip nor repeat a
// unit, far past where single precision loses units.
TEST(CarvingRangeTest, AdjacentRangesTileTheTargetExactly) {
    for (uint64_t size : {uint64_t{1} << 24, (uint64_t{1} << 33) + 7, (uint64_t{1} << 40) + 3}) {
        for (float split : {0.1f, 37.5f, 50.0f, 99.9f}) {
            const CarvingRange a = carvingRange(size, 0, split), b = carvingRange(size, split, 100);
            EXPECT_EQ(a.firstUnit, 0u);
            EXPECT_EQ(a.endUnit(), b.firstUnit) << size << " " << split;
            EXPECT_EQ(b.endUnit(), size);
        }
    }
}

// A device that cannot be read: every chunk is passed over, counted, and nothing is filed.
TEST_F(ChunkLoop, UnreadableChunksArePassedOverAndCounted) {
    const auto notADevice = dir / "folder";
    std::filesystem::create_directory(notADevice);
    DriverRun run(wholeDisk(notADevice, 100 * 512));
    const auto t = run.run(CarvingDriver::signatureSearchDiskStartAt, signatures("Sig_FR"));
    // A folder measures 0 bytes, so the dictionary's size holds; 100 units are 3 chunks.
    EXPECT_EQ(t.unitsDone, 100u);
    EXPECT_EQ(t.readFailures, 3u);
    EXPECT_EQ(t.sectorsExamined, 0u);
    EXPECT_TRUE(starts(run).empty());
}

// A stop raised while a chunk is examined: the sector under way is finished, no later one is
// looked at.
TEST_F(ChunkLoop, AStopMidChunkEndsAfterTheCurrentSector) {
    const auto path = imageWith(dir, 200, {}, jpeg_);
    DriverRun run(wholeDisk(path, 200 * 512));
    struct Stopper : UnitExaminer {
        Volume& v;
        uint64_t seen = 0;
        explicit Stopper(Volume& volume) : v(volume) {}
        uint64_t examine(std::span<const uint8_t>, const Position& at) override {
            ++seen;
            if (at.unit == 45)
                v.setStopTreeThread(1);
            return 0;
        }
    } stopper(*run.v);
    CarvingGeometry::Layout l;
    l.numbering.bytesPerSector = 512;
    l.unitCount = l.volumeSectors = 200;
    CarvingGeometry g(l, 200);
    const CarvingRun cr{*run.v, CarvingDriver::signatureSearchDiskStartAt, 0, {}};
    ScanCheckpoint checkpoint({}, 1);
    const auto t = CarvingLoop(cr, g, stopper, checkpoint, "default").run();
    EXPECT_EQ(stopper.seen, 46u);
    EXPECT_EQ(t.unitsDone, 46u);
    run.v->setStopTreeThread(0);
}

// Geometry that a damaged or unread file system leaves: no allocation block size, a boot
// sector that is no FAT's, a unit of 0 sectors. Nothing is divided by zero, nothing carved.
TEST_F(ChunkLoop, ZeroSizedUnitsCarveNothingAndNeverDivideByZero) {
    const auto path = imageWith(dir, 400, {100}, jpeg_);
    for (auto [d, content] : {std::pair{CarvingDriver::signatureSearchOnFreeSpaceOnlyStartAt, "Apple_HFS"},
                              std::pair{CarvingDriver::signatureSearchStartAt, "Apple_HFS"},
                              std::pair{CarvingDriver::signatureSearchOnFreeSpaceOnFATVolumeStartAt, "FAT32"},
                              std::pair{CarvingDriver::signatureSearchFATStartAt, "FAT16"}}) {
        SCOPED_TRACE(std::string(carvingDriverName(d)));
        DriverRun run(disk::partitionDict(path, 512, 0, 400 * 512, "BAD", content));
        ASSERT_TRUE(run.v);
        run.v->setBlockSize(0);
        run.v->setU8SectorPerCluster(0);
        const auto t = run.run(d, sigs_);
        EXPECT_EQ(t.endUnit, 0u);
        EXPECT_TRUE(starts(run).empty());
    }
    CarvingGeometry::Layout l;
    l.sectorsPerUnit = 0;
    l.unitCount = l.volumeSectors = 400;
    const CarvingGeometry g(l, 0);
    EXPECT_EQ(g.sectorsPerUnit(), 1u);
    EXPECT_EQ(g.unitCount(), 400u);
}

// A resumed search starts at the saved position: the file before it is not filed again, the one
// after it is filed once.
TEST_F(ChunkLoop, AResumeFindsTheFilesAfterThePositionAndNoneTwice) {
    const auto path = imageWith(dir, 30000, {100, 25000}, jpeg_);
    DriverRun run(wholeDisk(path, 30000 * 512));
    run.v->autoCrashRecovery = 1;
    const auto t = run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs_, {}, 1000);
    // Units done count from the range's first unit: the stepped-over ones as well.
    EXPECT_EQ(t.unitsDone, 30000u);
    EXPECT_EQ(starts(run), std::vector<uint64_t>{25000});
}

// A resumed pass records the unit it starts from before anything else, with how many resumes
// from there died before their first checkpoint. One death at a start (its record lies at the
// resume start, or a whole number of steps of interval + 10 past it) is searched again; after
// a second the pass starts interval + 10 units past that record, counts afresh there, and tells
// the user which sectors it leaves unsearched. A record that fits no resume is damage: ignored,
// and said in the log.
TEST_F(ChunkLoop, AResumedPassRecordsItsStartAndOneThatStepsOverSaysWhatItLeft) {
    const auto path = imageWith(dir, 30000, {1500, 21000, 25000}, jpeg_);
    using At = node_record::ResumedAt;
    struct Case {
        const char* what;
        std::optional<At> resumedAt;
        std::vector<uint64_t> starts;
        At recorded;
        bool stepsOver;
        const char* told; // in the alert, or in the log when the record is ignored
    };
    const Case cases[] = {
        {"from the saved position", std::nullopt, {1500, 21000, 25000}, {1000, 0}, false, nullptr},
        {"after one death there", At{1000, 0}, {1500, 21000, 25000}, {1000, 1}, false, nullptr},
        {"stepping over after two",
         At{1000, 1},
         {25000},
         {21010, 0},
         true,
         "sectors 1000 to 21009 were not searched"},
        {"after one death past the step", At{21010, 0}, {25000}, {21010, 1}, false, nullptr},
        {"stepping over again",
         At{21010, 3},
         {},
         {41020, 0},
         true,
         "sectors 21010 to 29999 were not searched"},
        {"off the steps",
         At{1005, 1},
         {1500, 21000, 25000},
         {1000, 0},
         false,
         "fits no resume from unit 1000"},
        {"past the disk",
         At{uint64_t{1} << 63, 1},
         {1500, 21000, 25000},
         {1000, 0},
         false,
         "fits no resume from unit 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir state;
        ASSERT_TRUE(autorecovery::createPair(state.path()));
        DriverRun run(wholeDisk(path, 30000 * 512));
        run.v->autoCrashRecovery = 1;
        run.v->resumedAt = c.resumedAt;
        run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs_, state.path(), 1000);
        EXPECT_EQ(starts(run), c.starts);
        const auto bytes = readBytes(autorecovery::recordFile(state.path()));
        const auto first = node_record::parse(bytes);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->fileType, node_record::kResumedRecord);
        EXPECT_EQ(first->fileSize, c.recorded.unit);
        EXPECT_EQ(first->fileCount, c.recorded.died);
        const auto alerts = run.app.controller.alerts();
        ASSERT_EQ(alerts.size(), c.stepsOver ? 1u : 0u);
        if (c.stepsOver) {
            EXPECT_NE(alerts[0].message().find(c.told), std::string::npos) << alerts[0].message();
        } else if (c.told) {
            const auto log = run.app.logLines();
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [&](const std::string& l) { return l.find(c.told) != std::string::npos; }),
                      1);
        }
        EXPECT_FALSE(run.v->resumedAt);
    }
}

} // namespace

namespace {

using namespace carvetest;

// Every node a pass adds is appended to the auto-recovery file as it is linked in, parent
// first; the position file holds the unit of the last checkpoint.
TEST_F(ChunkLoop, FindsAreAppendedParentFirstAndThePositionIsCheckpointed) {
    const auto path = imageWith(dir, 25000, {100, 300}, jpeg_);
    TempDir state;
    ASSERT_TRUE(autorecovery::createPair(state.path()));
    {
        DriverRun run(wholeDisk(path, 25000 * 512));
        run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs_, state.path());
    }
    const auto bytes = readBytes(autorecovery::recordFile(state.path()));
    std::vector<node_record::Parsed> records;
    for (size_t at = 0; at < bytes.size();) {
        const auto r = node_record::parse(std::span(bytes).subspan(at));
        ASSERT_TRUE(r);
        records.push_back(*r);
        at += r->recordSize;
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, u"JPG Files");
    EXPECT_EQ(records[1].name, u"file1.jpg");
    EXPECT_EQ(records[2].name, u"file2.jpg");
    EXPECT_EQ(records[1].parentID, records[0].nodeID);
    EXPECT_EQ(records[2].extents.at(0).first, 300u);
    EXPECT_EQ(autorecovery::readPosition(state.path()), 20000u);
}

} // namespace
