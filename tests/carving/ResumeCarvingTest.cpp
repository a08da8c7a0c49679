#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "carving/FiledExtents.h"
#include "common/ByteOrder.h"
#include "core/AutoRecoveryFiles.h"
#include "results/AutoRecoveryFile.h"
#include "results/ResumeReplay.h"
#include "support/CarveDisk.h"
#include "support/Corpus.h"
#include "tree/NodeRecord.h"

namespace {

using namespace carvetest;
namespace arf = auto_recovery_file;

// Every file of a tree as a listing shows it: where it lies, its size, where its bytes are.
std::vector<std::string> listing(const NewDir* root) {
    std::vector<std::string> out;
    for (const NewDir* d : recovered::descendants(root)) {
        if (d->fileType != kFileType)
            continue;
        std::string line;
        for (const NewDir* p = d; p && p != root; p = p->pndirPointer)
            line.insert(0, "/" + recovered::utf8(TreeBuildingOps::fileNameOfDir(p)));
        line += " " + std::to_string(d->fileSize) + " bytes +" + std::to_string(d->firstSectorByteOffset) +
                " complete=" + std::to_string(d->complete);
        for (const ExtP* e = d->extentList; e; e = e->next)
            line += " " + std::to_string(e->startBlock) + "x" + std::to_string(e->blockCount);
        out.push_back(line);
    }
    return out;
}

// Where each file lies and how long it is, by its type folder and first sector.
std::multimap<std::pair<std::string, uint64_t>, uint64_t> placed(const NewDir* root) {
    std::multimap<std::pair<std::string, uint64_t>, uint64_t> out;
    for (const NewDir* d : recovered::descendants(root)) {
        if (d->fileType != kFileType || !d->extentList)
            continue;
        const NewDir* top = d;
        while (top->pndirPointer && top->pndirPointer != root)
            top = top->pndirPointer;
        out.emplace(std::make_pair(recovered::utf8(TreeBuildingOps::fileNameOfDir(top)), d->extentList->startBlock),
                    d->fileSize);
    }
    return out;
}

struct FreeRoot {
    Volume& v;
    ~FreeRoot() {
        if (NewDir* root = v.dirRoot.load()) {
            v.dirRoot = nullptr;
            TreeBuildingOps::freeNDir(root);
        }
    }
};

// One carving scan of a whole disk, as the scan entries run it: the pair written at the
// handshake (the shell's part), then the driver over the pair.
class Scan {
public:
    Scan(CarvingDriver driver, SigNode::List sigs, std::filesystem::path image, uint64_t bytes)
        : driver_(driver), sigs_(std::move(sigs)), image_(std::move(image)), bytes_(bytes) {}

    std::unique_ptr<Volume> fresh() const {
        auto v = Volume::initWithDictionary(wholeDisk(image_, bytes_));
        v->resetSigArraysAndBtreesAndOthers();
        v->createRoot()->deleted = 1;
        return v;
    }
    void carve(Volume& v, const std::filesystem::path& state, uint64_t startAt,
               std::function<void(uint64_t)> seam = {}) const {
        v.setRawSearchStart(0, 100);
        v.sigArray = sigs_;
        v.btreeSigArray.reset();
        arf::SaveRequest pair;
        pair.volume = &v;
        pair.settings.scanMode = 0;
        pair.settings.rawSearchMode = 3;
        ASSERT_TRUE(arf::saveScanInfoAutoRecovery(state, pair));
        CarvingRun run{v, driver_, startAt, state};
        run.unitReached = std::move(seam);
        runCarvingDriver(run);
    }
    // The scan resumed from what a kill left in state, as the window's "Resume Recovery?"
    // replays it; the listing it ends with.
    std::vector<std::string> resume(const std::filesystem::path& state, arf::Restored& restored,
                                    std::multimap<std::pair<std::string, uint64_t>, uint64_t>* where = nullptr) const {
        std::shared_ptr<Volume> v = resume_replay::restoredVolume(restored);
        FreeRoot freeing{*v};
        v->setPath(image_.string());
        v->setCPath();
        v->autoCrashRecovery = 1;
        v->resetSigArraysAndBtreesAndOthers();
        carve(*v, state, restored.autoRecBeginSize.value_or(0));
        if (where)
            *where = placed(v->dirRoot);
        return listing(v->dirRoot);
    }

private:
    CarvingDriver driver_;
    SigNode::List sigs_;
    std::filesystem::path image_;
    uint64_t bytes_;
};

// A copy of the pair, as a kill leaves it (every write is a pwrite or write, synced).
void copyPair(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const auto& file : {autorecovery::recordFile(from), autorecovery::positionFile(from)})
        std::filesystem::copy_file(file, to / file.filename(), std::filesystem::copy_options::overwrite_existing);
}

// A scan killed at unit K and resumed from what the kill left gives the files of the scan that
// was never interrupted: the same names, sizes and extents. K just before the first checkpoint
// (the resume starts over, every file found again is the one carved before), just after it,
// just before the second, and after an open file (one whose end was not found) that the next
// file will cut, with the checkpoint between the two: the resumed pass must still cut it. Cuts
// happen on this disk: the corpus holds Office documents, cut-down RAW photos and other files
// whose end is guessed. Each kill is resumed as left, with a damaged "resumed at" record after
// it, cut to what was synchronised when the position was written (a power loss), and as a pair
// of the previous format.
TEST(ResumeCarving, AScanKilledAtAnyUnitAndResumedEqualsTheUninterruptedOne) {
    TempDir dir;
    // Three laid-out disks one after the other: room for checkpoints between the files.
    const auto image = dir / "carve.img";
    uint64_t size = 0;
    {
        std::ofstream out(image, std::ios::binary);
        for (const uint32_t seed : {21u, 22u, 23u}) {
            VEMLO_CARVE_DISK(part, layOut, dir / "part.img", seed);
            const std::vector<uint8_t> bytes = readBytes(part.image);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            size += bytes.size();
        }
    }
    const struct {
        std::filesystem::path image;
        uint64_t size;
    } img{image, size};
    struct Case {
        CarvingDriver driver;
        const char* table;
    };
    for (const Case c : {Case{CarvingDriver::signatureSearchDiskStartAt, "Sig_FR"},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL"}}) {
        SCOPED_TRACE(std::string(carvingDriverName(c.driver)) + " " + c.table);
        const SigNode::List sigs = signatures(c.table);
        ASSERT_FALSE(sigs.empty()) << "the build made no " << c.table;
        TestApp app;
        const Scan scan(c.driver, sigs, img.image, img.size);

        // Uninterrupted, noting the checkpoints and every unit the loop reached.
        const auto whole = dir / "whole", running = dir / "running";
        std::filesystem::create_directories(whole);
        std::filesystem::create_directories(running);
        std::vector<uint64_t> checkpoints;
        // The record file's length when each position was written: all a power loss keeps.
        std::map<uint64_t, uint64_t> syncedAt;
        uint64_t lastUnit = 0, lastLength = 0;
        std::vector<bool> reached(img.size / 512 + 1);
        std::vector<std::string> expected;
        std::vector<std::pair<uint64_t, const NewDir*>> filed;
        {
            auto v = scan.fresh();
            FreeRoot freeing{*v};
            scan.carve(*v, whole, 0, [&](uint64_t u) {
                reached[u] = true;
                const uint64_t p = autorecovery::readPosition(whole).value_or(0);
                if (p != 0 && (checkpoints.empty() || checkpoints.back() != p)) {
                    checkpoints.push_back(p);
                    // Taken at the unit reached last, whose records were synchronised first.
                    EXPECT_EQ(p, lastUnit);
                    syncedAt[p] = lastLength;
                }
                lastUnit = u;
                lastLength = std::filesystem::file_size(autorecovery::recordFile(whole));
            });
            expected = listing(v->dirRoot);
            const auto expectedPlaces = placed(v->dirRoot);
            for (const NewDir* d : recovered::descendants(v->dirRoot))
                if (d->fileType == kFileType && d->carvedEnd != 0 && d->carvedEnd != FiledExtents::kPreviewEnd)
                    filed.emplace_back(d->extentList->startBlock, d);
            std::sort(filed.begin(), filed.end());
            // An open file whose cut comes a few units later, after the first checkpoint.
            ASSERT_FALSE(checkpoints.empty()) << "the disk is too small for a checkpoint";
            std::optional<std::pair<uint64_t, uint64_t>> open;
            for (size_t i = 0; i + 1 < filed.size() && !open; ++i)
                if (filed[i].second->carvedEnd == FiledExtents::recorded(FiledExtents::End::open) &&
                    filed[i].first > checkpoints[0] && filed[i + 1].first > filed[i].first + 2 &&
                    reached[filed[i].first + 1])
                    open = std::make_pair(filed[i].first, filed[i + 1].first);
            ASSERT_TRUE(open) << "no open file after the first checkpoint";

            struct Kill {
                const char* what;
                uint64_t at;        // the unit the copy is made at
                uint64_t position;  // 0: the run's own; else a checkpoint taken there instead
            };
            const uint64_t c0 = checkpoints[0];
            uint64_t after = c0 + 1;
            while (after < reached.size() && !reached[after])
                ++after;
            // The checkpoint that stands between an open file and its cut: one the run could
            // have taken at the unit after the open file (that unit was examined).
            ASSERT_GE(checkpoints.size(), 2u) << "the disk is too small for two checkpoints";
            const Kill kills[] = {{"just before the first checkpoint", c0, 0},
                                  {"just after the first checkpoint", after, 0},
                                  {"just before the second checkpoint", checkpoints[1], 0},
                                  {"with an open file before the checkpoint", open->second, open->first + 1}};
            size_t restoredCuts = 0;
            uint64_t lostToPowerLoss = 0;
            for (const Kill& k : kills) {
                SCOPED_TRACE(std::string(k.what) + " (unit " + std::to_string(k.at) + ")");
                const auto left = dir / "left";
                std::filesystem::remove_all(left);
                {
                    auto w = scan.fresh();
                    FreeRoot freeingW{*w};
                    scan.carve(*w, running, 0, [&](uint64_t u) {
                        if (u != k.at)
                            return;
                        copyPair(running, left);
                        w->setStopTreeThread(1);
                    });
                }
                ASSERT_TRUE(std::filesystem::exists(left)) << "the run never reached the unit";
                if (k.position != 0) {
                    std::vector<uint8_t> be(8);
                    storeBE64(be.data(), k.position);
                    writeFile(autorecovery::positionFile(left), be);
                }
                const uint64_t position = autorecovery::readPosition(left).value_or(0);
                // What the kill left; the same ending in a damaged "resumed at" record whose
                // unit lies far past the disk; cut to what was synchronised when the position
                // was written, as a power loss leaves it.
                enum class Left { asIs, farResumedRecord, powerLoss };
                for (const Left variant : {Left::asIs, Left::farResumedRecord, Left::powerLoss}) {
                    if (variant == Left::powerLoss && (k.position != 0 || !syncedAt.count(position)))
                        continue;
                    SCOPED_TRACE("variant " + std::to_string(static_cast<int>(variant)));
                    const auto state = dir / "state";
                    std::filesystem::remove_all(state);
                    copyPair(left, state);
                    if (variant == Left::farResumedRecord) {
                        const int fd = ::open(autorecovery::recordFile(state).c_str(), O_WRONLY | O_APPEND);
                        ASSERT_TRUE(node_record::append(node_record::resumedRecord(uint64_t{1} << 63), fd));
                        ::close(fd);
                    } else if (variant == Left::powerLoss) {
                        const uint64_t length = std::filesystem::file_size(autorecovery::recordFile(state));
                        ASSERT_LE(syncedAt[position], length);
                        lostToPowerLoss += length - syncedAt[position];
                        std::filesystem::resize_file(autorecovery::recordFile(state), syncedAt[position]);
                    }
                    arf::ReadResult read = arf::openScanInfoAutoRecovery(state);
                    ASSERT_EQ(read.outcome, arf::Outcome::Restored);
                    restoredCuts += read.restored->cutRecords;
                    const std::vector<std::string> resumed = scan.resume(state, *read.restored);
                    EXPECT_EQ(resumed, expected);
                    EXPECT_TRUE(app.controller.alerts().empty()) << "nothing was to be stepped over";
                    if (variant == Left::farResumedRecord) {
                        const auto log = app.logLines();
                        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
                            return l.find("fits no resume") != std::string::npos;
                        }));
                    }
                    std::printf("%s, %s, killed %s at unit %llu (resumed from %llu, variant %d): %zu files, %u "
                                "records and %u cuts restored\n",
                                std::string(carvingDriverName(c.driver)).c_str(), c.table, k.what,
                                static_cast<unsigned long long>(k.at),
                                static_cast<unsigned long long>(read.restored->autoRecBeginSize.value_or(0)),
                                static_cast<int>(variant), resumed.size(), read.restored->appendedRecords,
                                read.restored->cutRecords);
                }

                // The pair of a version whose carved nodes kept no end kind (no format head,
                // end kinds zeroed): every file listed before comes back once, none shorter.
                const auto state = dir / "state";
                std::filesystem::remove_all(state);
                copyPair(left, state);
                const std::vector<uint8_t> record = readBytes(autorecovery::recordFile(state));
                writeFile(autorecovery::recordFile(state), std::vector<uint8_t>(record.begin() + 8, record.end()));
                arf::ReadResult read = arf::openScanInfoAutoRecovery(state);
                ASSERT_EQ(read.outcome, arf::Outcome::Restored);
                ASSERT_TRUE(read.restored->previousFormat);
                for (NewDir* d : recovered::descendants(read.restored->dirRoot.get()))
                    d->carvedEnd = 0;
                std::multimap<std::pair<std::string, uint64_t>, uint64_t> places;
                scan.resume(state, *read.restored, &places);
                size_t more = 0;
                for (const auto& [at, size] : expectedPlaces) {
                    ASSERT_EQ(places.count(at), expectedPlaces.count(at)) << at.first << " at " << at.second;
                    EXPECT_GE(places.find(at)->second, size) << at.first << " at " << at.second;
                }
                for (const auto& [at, size] : places)
                    more += expectedPlaces.count(at) == 0;
                std::printf("  of the previous format: %zu files, %zu more than uninterrupted\n", places.size(), more);
            }
            EXPECT_GT(restoredCuts, 0u) << "no file was cut before a kill: the disk does not show cuts";
            EXPECT_GT(lostToPowerLoss, 0u) << "no record was written after a checkpoint before a kill";
        }
    }
}

// An RTF document names pictures that follow it; the pass is killed after the first checkpoint,
// between a picture it found and one it did not reach. The resumed pass runs the validator on
// the document again: the picture it reaches goes into the document's folder, and a copy of the
// picture found before goes, as in the uninterrupted scan, to the folder of its type.
TEST(ResumeCarving, AnRtfDocumentsPicturesAfterTheResumePointStayWithIt) {
    const auto png = corpus::carveSample("png/p05_icon_alpha.png");
    const auto gif = corpus::carveSample("gif/g06_tiny.gif");
    if (png.empty() || gif.empty())
        GTEST_SKIP() << "carving samples not found under " << corpus::root();
    const std::vector<uint8_t> pngBytes = readBytes(png), gifBytes = readBytes(gif);
    ASSERT_GE(pngBytes.size(), 24u);
    ASSERT_GE(gifBytes.size(), 10u);
    // Sizes in twips: twenty to a pixel.
    const uint32_t pngWidth = loadBE32(pngBytes.data() + 16), pngHeight = loadBE32(pngBytes.data() + 20);
    const uint32_t gifWidth = gifBytes[6] | gifBytes[7] << 8, gifHeight = gifBytes[8] | gifBytes[9] << 8;
    const std::string text = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf1038\n"
                             "{{\\NeXTGraphic icon.png \\width" + std::to_string(pngWidth * 20) + " \\height" +
                             std::to_string(pngHeight * 20) + "\n}\\uc0\\u65532 }\n"
                             "{{\\NeXTGraphic tiny.gif \\width" + std::to_string(gifWidth * 20) + " \\height" +
                             std::to_string(gifHeight * 20) + "\n}\\uc0\\u65532 }\n}\n";
    TempDir dir;
    const uint64_t sectors = 30000;
    std::vector<uint8_t> disk(sectors * 512);
    const auto put = [&disk](uint64_t sector, const auto& bytes) {
        std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    };
    put(64, text);
    put(200, pngBytes);   // before the first checkpoint (unit 20001)
    put(25000, gifBytes); // after it
    put(26000, pngBytes); // the document has its icon already
    const auto image = dir / "rtfd.img";
    writeFile(image, disk);

    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty());
    TestApp app;
    const Scan scan(CarvingDriver::signatureSearchDiskStartAt, sigs, image, disk.size());
    std::vector<std::string> expected;
    {
        const auto whole = dir / "whole";
        std::filesystem::create_directories(whole);
        auto v = scan.fresh();
        FreeRoot freeing{*v};
        scan.carve(*v, whole, 0);
        expected = listing(v->dirRoot);
    }
    const auto has = [&expected](const std::string& start) {
        return std::any_of(expected.begin(), expected.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    ASSERT_TRUE(has("/rtf files/File1.rtfd/tiny.gif ")) << ::testing::PrintToString(expected);
    ASSERT_TRUE(has("/rtf files/File1.rtfd/icon.png ")) << ::testing::PrintToString(expected);
    ASSERT_TRUE(has("/png files/File1.png ")) << ::testing::PrintToString(expected);

    const auto running = dir / "running", left = dir / "left";
    std::filesystem::create_directories(running);
    {
        auto w = scan.fresh();
        FreeRoot freeing{*w};
        scan.carve(*w, running, 0, [&](uint64_t) {
            if (std::filesystem::exists(left) || autorecovery::readPosition(running).value_or(0) == 0)
                return;
            copyPair(running, left);
            w->setStopTreeThread(1);
        });
    }
    ASSERT_LT(autorecovery::readPosition(left).value_or(UINT64_MAX), 25000u);
    arf::ReadResult read = arf::openScanInfoAutoRecovery(left);
    ASSERT_EQ(read.outcome, arf::Outcome::Restored);
    EXPECT_EQ(scan.resume(left, *read.restored), expected);
}

} // namespace
