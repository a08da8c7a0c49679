#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string_view>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "carving/FiledExtents.h"
#include "carving/RiffFixtures.h"
#include "common/ByteOrder.h"
#include "core/AutoRecoveryFiles.h"
#include "core/ScanCheckpoint.h"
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

// Every path of a tree, folders too, that appears more than once.
std::vector<std::string> pathsTwice(const NewDir* root) {
    std::map<std::string, int> seen;
    for (const NewDir* d : recovered::descendants(root)) {
        std::string path;
        for (const NewDir* p = d; p && p != root; p = p->pndirPointer)
            path.insert(0, "/" + recovered::utf8(TreeBuildingOps::fileNameOfDir(p)));
        ++seen[path];
    }
    std::vector<std::string> out;
    for (const auto& [path, n] : seen)
        if (n > 1)
            out.push_back(path);
    return out;
}

// What a run shows at each unit it reaches: the checkpoints it takes, the record file's length
// when each was written (all a power loss keeps), its length before the first unit (head and
// tree, synchronised before the pass) and every unit reached.
struct RunWatch {
    explicit RunWatch(std::filesystem::path pairFolder) : folder(std::move(pairFolder)) {}
    std::filesystem::path folder;
    std::vector<uint64_t> checkpoints;
    std::map<uint64_t, uint64_t> syncedAt;
    uint64_t headLength = 0;
    std::vector<bool> reached;
    bool started = false;
    uint64_t lastUnit = 0, lastLength = 0;

    void unit(uint64_t u) {
        const uint64_t length = std::filesystem::file_size(autorecovery::recordFile(folder));
        if (!started)
            headLength = length;
        started = true;
        if (u < reached.size())
            reached[u] = true;
        const uint64_t p = autorecovery::readPosition(folder).value_or(0);
        if (p != 0 && (checkpoints.empty() || checkpoints.back() != p)) {
            checkpoints.push_back(p);
            // Taken at the unit reached last, whose records were synchronised first.
            EXPECT_EQ(p, lastUnit);
            syncedAt[p] = lastLength;
        }
        lastUnit = u;
        lastLength = length;
    }
    // The last position written before the record file held more than length bytes, with the
    // length synchronised then: 0 and the head before the first checkpoint.
    std::pair<uint64_t, uint64_t> positionBefore(uint64_t length) const {
        std::pair<uint64_t, uint64_t> out{0, headLength};
        for (const auto& [p, synced] : syncedAt)
            if (synced < length && synced >= out.second)
                out = {p, synced};
        return out;
    }
};

// Three laid-out disks one after the other, in one image: room for checkpoints between the
// files. whyNot is set when the disks cannot be made.
carvedisk::Layout threeDisks(const TempDir& dir, std::initializer_list<uint32_t> seeds) {
    carvedisk::Layout out;
    out.image = dir / "carve.img";
    std::ofstream image(out.image, std::ios::binary);
    for (const uint32_t seed : seeds) {
        const carvedisk::Layout part = carvedisk::layOut(dir / "part.img", seed);
        if (!part.whyNot.empty()) {
            out.whyNot = part.whyNot;
            return out;
        }
        const std::vector<uint8_t> bytes = readBytes(part.image);
        image.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.size += bytes.size();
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
    // The scan run to its end with its pair in a new folder state: the listing it ends with.
    std::vector<std::string>
    uninterrupted(const std::filesystem::path& state,
                  std::multimap<std::pair<std::string, uint64_t>, uint64_t>* where = nullptr) const {
        std::filesystem::create_directories(state);
        auto v = fresh();
        FreeRoot freeing{*v};
        carve(*v, state, 0);
        if (where)
            *where = placed(v->dirRoot);
        return listing(v->dirRoot);
    }
    // The scan resumed from what a kill left in state, as the window's "Resume Recovery?"
    // replays it; the listing it ends with.
    // killAt: asked at each unit the resumed pass reaches; answering true stops it there, as
    // a kill (the callee copies the pair first).
    std::vector<std::string>
    resume(const std::filesystem::path& state, arf::Restored& restored,
           std::multimap<std::pair<std::string, uint64_t>, uint64_t>* where = nullptr,
           std::vector<std::string>* twice = nullptr,
           const std::function<bool(uint64_t)>& killAt = {}) const {
        std::shared_ptr<Volume> v = resume_replay::restoredVolume(restored);
        FreeRoot freeing{*v};
        v->setPath(image_.string());
        v->setCPath();
        v->autoCrashRecovery = 1;
        v->resetSigArraysAndBtreesAndOthers();
        std::function<void(uint64_t)> seam;
        if (killAt)
            seam = [&v, &killAt](uint64_t u) {
                if (!v->stopTreeThread() && killAt(u))
                    v->setStopTreeThread(1);
            };
        carve(*v, state, restored.autoRecBeginSize.value_or(0), seam);
        if (where)
            *where = placed(v->dirRoot);
        if (twice)
            *twice = pathsTwice(v->dirRoot);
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

// Runs the scan afresh in running and kills it at the first unit after its first checkpoint,
// leaving the pair as the kill found it in left.
void killedAtFirstCheckpoint(const Scan& scan, const std::filesystem::path& running,
                             const std::filesystem::path& left) {
    std::filesystem::remove_all(running);
    std::filesystem::remove_all(left);
    std::filesystem::create_directories(running);
    auto w = scan.fresh();
    FreeRoot freeing{*w};
    scan.carve(*w, running, 0, [&](uint64_t) {
        if (std::filesystem::exists(left) || autorecovery::readPosition(running).value_or(0) == 0)
            return;
        copyPair(running, left);
        w->setStopTreeThread(1);
    });
}

// A scan killed at unit K and resumed from what the kill left gives the files of the scan that
// was never interrupted: the same names, sizes and extents. K just before the first checkpoint
// (the resume starts over, every file found again is the one carved before), just after it,
// just before the second, and after an open file (one whose end was not found) that the next
// file will cut, with the checkpoint between the two: the resumed pass must still cut it. Cuts
// happen on this disk: the corpus holds Office documents, cut-down RAW photos and other files
// whose end is guessed. Each kill is resumed as left, with a damaged "resumed at" record after
// it, with the record of a resume from the saved position that died once (nothing is stepped
// over), cut to what was synchronised when the position was written (a power loss), and as a
// pair of the previous format.
TEST(ResumeCarving, AScanKilledAtAnyUnitAndResumedEqualsTheUninterruptedOne) {
    TempDir dir;
    const carvedisk::Layout img = threeDisks(dir, {21u, 22u, 23u});
    if (!img.whyNot.empty())
        GTEST_SKIP() << img.whyNot;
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
        RunWatch watch{whole};
        watch.reached.resize(img.size / 512 + 1);
        const std::vector<uint64_t>& checkpoints = watch.checkpoints;
        std::map<uint64_t, uint64_t>& syncedAt = watch.syncedAt;
        const std::vector<bool>& reached = watch.reached;
        std::vector<std::string> expected;
        std::vector<std::pair<uint64_t, const NewDir*>> filed;
        {
            auto v = scan.fresh();
            FreeRoot freeing{*v};
            scan.carve(*v, whole, 0, [&watch](uint64_t u) { watch.unit(u); });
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
                // unit lies far past the disk; the same ending in the record of a resume from
                // the saved position that died once before its first checkpoint (a kill like
                // this one: nothing is stepped over); cut to what was synchronised when the
                // position was written, as a power loss leaves it.
                enum class Left { asIs, farResumedRecord, diedOnceAtItsStart, powerLoss };
                for (const Left variant :
                     {Left::asIs, Left::farResumedRecord, Left::diedOnceAtItsStart, Left::powerLoss}) {
                    if (variant == Left::powerLoss && (k.position != 0 || !syncedAt.count(position)))
                        continue;
                    SCOPED_TRACE("variant " + std::to_string(static_cast<int>(variant)));
                    const auto state = dir / "state";
                    std::filesystem::remove_all(state);
                    copyPair(left, state);
                    if (variant == Left::farResumedRecord || variant == Left::diedOnceAtItsStart) {
                        const node_record::ResumedAt at = variant == Left::farResumedRecord
                                                              ? node_record::ResumedAt{uint64_t{1} << 63, 1}
                                                              : node_record::ResumedAt{position, 0};
                        const int fd = ::open(autorecovery::recordFile(state).c_str(), O_WRONLY | O_APPEND);
                        ASSERT_TRUE(node_record::append(node_record::resumedRecord(at), fd));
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

// The records appended after the tree: where each begins and ends, and its kind.
struct Appended {
    uint64_t begin = 0, end = 0;
    uint16_t kind = 0;
    std::u16string name;
};
std::vector<Appended> appendedRecords(const std::vector<uint8_t>& bytes, uint64_t from) {
    std::vector<Appended> out;
    for (uint64_t at = from; at < bytes.size();) {
        const auto r = node_record::parse(std::span(bytes).subspan(at));
        if (!r)
            break;
        out.push_back({at, at + r->recordSize, r->fileType, r->name});
        at += r->recordSize;
    }
    return out;
}

// A power loss keeps the record file up to its last synchronised length and anything after it
// that reached the disk: it may end anywhere among the records appended since. Each such cut,
// with the position written last before it, resumes to the files of the uninterrupted scan,
// with no path listed twice: just after a type folder's record (the folder comes back empty;
// its files are found again and it is hung in and recorded once), 40 bytes into the record
// after it, inside a file record, just after a cut record. Then resumes that die before their
// first checkpoint: one killed at its first unit leaves the record file ending in its "resumed
// at" record, one killed further on leaves records after it; either, resumed, gives every file.
// A resume that dies a second time at the same start is taken for one stopped by the data
// there: the next steps over interval + 10 units and says so.
TEST(ResumeCarving, ARecordFileCutPastItsLastSynchronisedLengthResumesToTheUninterruptedFiles) {
    TempDir dir;
    const carvedisk::Layout disk = threeDisks(dir, {31u, 32u, 33u});
    if (!disk.whyNot.empty())
        GTEST_SKIP() << disk.whyNot;
    struct Case {
        CarvingDriver driver;
        const char* table;
    };
    for (const Case c : {Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL"},
                         Case{CarvingDriver::signatureSearchDiskStartAt, "Sig_FR"}}) {
        SCOPED_TRACE(std::string(carvingDriverName(c.driver)) + " " + c.table);
        const SigNode::List sigs = signatures(c.table);
        ASSERT_FALSE(sigs.empty()) << "the build made no " << c.table;
        TestApp app;
        const Scan scan(c.driver, sigs, disk.image, disk.size);
        const auto whole = dir / "whole";
        std::filesystem::remove_all(whole);
        std::filesystem::create_directories(whole);
        RunWatch watch{whole};
        std::vector<std::string> expected;
        {
            auto v = scan.fresh();
            FreeRoot freeing{*v};
            scan.carve(*v, whole, 0, [&watch](uint64_t u) { watch.unit(u); });
            expected = listing(v->dirRoot);
        }
        ASSERT_FALSE(watch.checkpoints.empty()) << "the disk is too small for a checkpoint";
        const std::vector<uint8_t> record = readBytes(autorecovery::recordFile(whole));
        const std::vector<Appended> records = appendedRecords(record, watch.headLength);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().end, record.size()) << "a record the walk could not read";

        // The last record of a kind (of a folder, a type folder of the checkers when there is
        // one), or the first one after the first checkpoint's records.
        const auto last = [&](uint16_t kind) -> const Appended* {
            const Appended* found = nullptr;
            for (auto it = records.rbegin(); it != records.rend(); ++it)
                if (it->kind == kind && (!found || (kind == kFolderType && it->name.ends_with(u" Files") &&
                                                    !found->name.ends_with(u" Files"))))
                    found = &*it;
            return found;
        };
        const auto firstAfterCheckpoint = [&](uint16_t kind) -> const Appended* {
            for (const Appended& r : records)
                if (r.kind == kind && r.begin > watch.syncedAt[watch.checkpoints[0]])
                    return &r;
            return nullptr;
        };
        struct Cut {
            const char* what;
            uint64_t length; // of the record file that is kept
            bool resumedFurther = false;
        };
        std::vector<Cut> cuts;
        if (const Appended* folder = last(kFolderType)) {
            cuts.push_back({"just after a folder record", folder->end});
            cuts.push_back({"40 bytes after a folder record", folder->end + 40, true});
        }
        if (const Appended* file = firstAfterCheckpoint(kFileType))
            cuts.push_back({"inside a file record", file->begin + (file->end - file->begin) / 2});
        if (const Appended* cut = last(node_record::kCutRecord))
            cuts.push_back({"just after a cut record", cut->end});
        ASSERT_GE(cuts.size(), 3u) << "no folder or file record after a checkpoint";

        std::filesystem::path cutAfterFolder;
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.what);
            const auto [position, synced] = watch.positionBefore(cut.length);
            ASSERT_GT(cut.length, synced);
            const auto state = dir / (std::string("cut ") + cut.what);
            std::filesystem::remove_all(state);
            copyPair(whole, state);
            std::vector<uint8_t> be(8);
            storeBE64(be.data(), position);
            writeFile(autorecovery::positionFile(state), position != 0 ? be : std::vector<uint8_t>{});
            std::filesystem::resize_file(autorecovery::recordFile(state), cut.length);
            if (cut.resumedFurther) {
                cutAfterFolder = dir / "cut after a folder record";
                std::filesystem::remove_all(cutAfterFolder);
                copyPair(state, cutAfterFolder);
            }
            arf::ReadResult read = arf::openScanInfoAutoRecovery(state);
            ASSERT_EQ(read.outcome, arf::Outcome::Restored);
            std::vector<std::string> twice;
            EXPECT_EQ(scan.resume(state, *read.restored, nullptr, &twice), expected);
            EXPECT_TRUE(twice.empty()) << ::testing::PrintToString(twice);
            std::printf("%s, cut %s at byte %llu (position %llu, synchronised to %llu)\n",
                        std::string(carvingDriverName(c.driver)).c_str(), cut.what,
                        static_cast<unsigned long long>(cut.length),
                        static_cast<unsigned long long>(position), static_cast<unsigned long long>(synced));
        }
        EXPECT_TRUE(app.controller.alerts().empty()) << "nothing was to be stepped over";

        // Resumes of the cut after the folder record that die before their first checkpoint.
        ASSERT_FALSE(cutAfterFolder.empty());
        const uint64_t interval = ScanCheckpoint::intervalFor(1);
        // A resume rewrites the pair it runs on: each runs on a copy.
        const auto running = dir / "running";
        const auto copyToRunning = [&running](const std::filesystem::path& state) {
            std::filesystem::remove_all(running);
            copyPair(state, running);
        };
        // Resumes state and kills it at the first unit killAt accepts, leaving the pair in left;
        // answers the unit the resume started from.
        const auto resumeAndKill = [&](const std::filesystem::path& state, const std::filesystem::path& left,
                                       const std::function<bool(uint64_t start, uint64_t unit)>& killAt) {
            copyToRunning(state);
            arf::ReadResult read = arf::openScanInfoAutoRecovery(running);
            EXPECT_EQ(read.outcome, arf::Outcome::Restored);
            std::optional<uint64_t> start;
            std::filesystem::remove_all(left);
            if (read.restored)
                scan.resume(running, *read.restored, nullptr, nullptr, [&](uint64_t u) {
                    if (!start)
                        start = u;
                    if (!killAt(*start, u))
                        return false;
                    EXPECT_EQ(autorecovery::readPosition(running).value_or(0),
                              read.restored->autoRecBeginSize.value_or(0))
                        << "a checkpoint before the kill";
                    copyPair(running, left);
                    return true;
                });
            EXPECT_TRUE(std::filesystem::exists(left)) << "the resume never reached the unit";
            return start.value_or(0);
        };
        const auto resumesWhole = [&](const std::filesystem::path& state, const char* what) {
            SCOPED_TRACE(what);
            const size_t alerts = app.controller.alerts().size();
            copyToRunning(state);
            arf::ReadResult read = arf::openScanInfoAutoRecovery(running);
            ASSERT_EQ(read.outcome, arf::Outcome::Restored);
            std::vector<std::string> twice;
            EXPECT_EQ(scan.resume(running, *read.restored, nullptr, &twice), expected);
            EXPECT_TRUE(twice.empty()) << ::testing::PrintToString(twice);
            EXPECT_EQ(app.controller.alerts().size(), alerts) << "one death steps over nothing";
        };
        const auto atFirstUnit = [](uint64_t, uint64_t) { return true; };
        const auto further = [interval](uint64_t start, uint64_t u) { return u >= start + interval / 4; };

        // Killed at its first unit: the record file ends in the "resumed at" record.
        const auto firstLeft = dir / "killed at its first unit";
        const uint64_t from = resumeAndKill(cutAfterFolder, firstLeft, atFirstUnit);
        const std::vector<uint8_t> firstRecord = readBytes(autorecovery::recordFile(firstLeft));
        ASSERT_GE(firstRecord.size(), node_record::kHeaderSize);
        const auto resumedRecord = node_record::parse(std::span(firstRecord).last(node_record::kHeaderSize));
        ASSERT_TRUE(resumedRecord);
        EXPECT_EQ(resumedRecord->fileType, node_record::kResumedRecord);
        EXPECT_EQ(resumedRecord->fileSize, from);
        resumesWhole(firstLeft, "the cut after a \"resumed at\" record");

        // Killed further on, before its first checkpoint; then again at the same start.
        const auto once = dir / "died once", twiceDied = dir / "died twice";
        EXPECT_EQ(resumeAndKill(cutAfterFolder, once, further), from);
        resumesWhole(once, "a resume that died once");
        EXPECT_EQ(resumeAndKill(once, twiceDied, further), from);
        const size_t alerts = app.controller.alerts().size();
        copyToRunning(twiceDied);
        arf::ReadResult read = arf::openScanInfoAutoRecovery(running);
        ASSERT_EQ(read.outcome, arf::Outcome::Restored);
        std::vector<std::string> twice;
        const std::vector<std::string> stepped = scan.resume(running, *read.restored, nullptr, &twice);
        EXPECT_TRUE(twice.empty()) << ::testing::PrintToString(twice);
        const auto shown = app.controller.alerts();
        ASSERT_EQ(shown.size(), alerts + 1) << "a resume that died twice at its start steps over";
        const std::string range = "sectors " + std::to_string(from) + " to " +
                                  std::to_string(from + interval + 9) + " were not searched";
        EXPECT_NE(shown.back().message().find(range), std::string::npos) << shown.back().message();
        std::printf("%s: resumed from %llu after two deaths there: %zu of %zu files\n",
                    std::string(carvingDriverName(c.driver)).c_str(), static_cast<unsigned long long>(from),
                    stepped.size(), expected.size());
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
    const std::vector<std::string> expected = scan.uninterrupted(dir / "whole");
    const auto has = [&expected](const std::string& start) {
        return std::any_of(expected.begin(), expected.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    ASSERT_TRUE(has("/rtf files/File1.rtfd/tiny.gif ")) << ::testing::PrintToString(expected);
    ASSERT_TRUE(has("/rtf files/File1.rtfd/icon.png ")) << ::testing::PrintToString(expected);
    ASSERT_TRUE(has("/png files/File1.png ")) << ::testing::PrintToString(expected);

    const auto left = dir / "left";
    killedAtFirstCheckpoint(scan, dir / "running", left);
    ASSERT_LT(autorecovery::readPosition(left).value_or(UINT64_MAX), 25000u);
    arf::ReadResult read = arf::openScanInfoAutoRecovery(left);
    ASSERT_EQ(read.outcome, arf::Outcome::Restored);
    EXPECT_EQ(scan.resume(left, *read.restored), expected);
}

using Places = std::multimap<std::pair<std::string, uint64_t>, uint64_t>;

// In both methods, the scan of the disk at image run to its end (whole judges what it placed),
// then killed at its first checkpoint, which lies between sectors after and before, and resumed:
// the files of the uninterrupted scan.
void resumesAcrossTheFirstCheckpoint(const TempDir& dir, const std::filesystem::path& image, uint64_t bytes,
                                     uint64_t after, uint64_t before,
                                     const std::function<void(const Places&, const std::vector<std::string>&)>& whole) {
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty());
    TestApp app;
    for (const CarvingDriver driver :
         {CarvingDriver::signatureSearchDiskStartAt, CarvingDriver::signatureSearchDiskPhotoMethodStartAt}) {
        SCOPED_TRACE(driver == CarvingDriver::signatureSearchDiskStartAt ? "plain" : "photo-and-file");
        const Scan scan(driver, sigs, image, bytes);
        Places where;
        const std::vector<std::string> expected = scan.uninterrupted(dir / "whole", &where);
        whole(where, expected);
        if (::testing::Test::HasFatalFailure())
            return;
        const auto left = dir / "left";
        killedAtFirstCheckpoint(scan, dir / "running", left);
        const uint64_t resumeAt = autorecovery::readPosition(left).value_or(0);
        ASSERT_GT(resumeAt, after);
        ASSERT_LT(resumeAt, before);
        arf::ReadResult read = arf::openScanInfoAutoRecovery(left);
        ASSERT_EQ(read.outcome, arf::Outcome::Restored);
        EXPECT_EQ(scan.resume(left, *read.restored), expected);
    }
}

// An older movie whose media data reaches past the first checkpoint, a newer movie and a JPEG
// written over it after that: the pass looks inside the media data, which nothing vouches for.
// Killed at the first checkpoint, inside it, and resumed, the scan gives the files of the
// uninterrupted one (the older movie's end taken up again hides only its first sector), in both
// methods.
TEST(ResumeCarving, AKillInsideAnOlderFilesUnvouchedSpanResumesToTheUninterruptedFiles) {
    const auto mp4 = corpus::carveSample("mp4/f05_tiny_noaudio.mp4");
    const auto jpg = corpus::carveSample("jpg/j07_800_gray.jpg");
    if (mp4.empty() || jpg.empty())
        GTEST_SKIP() << "carving samples not found under " << corpus::root();
    TempDir dir;
    const uint64_t sectors = 40000, mdatEnd = 35000 * 512;
    std::vector<uint8_t> disk(sectors * 512);
    std::mt19937 rng(29);
    for (uint64_t i = 64 * 512; i < mdatEnd; ++i)
        disk[i] = static_cast<uint8_t>(rng());
    const auto put = [&disk](uint64_t at, const auto& bytes) {
        std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto be32 = [](uint32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    const uint64_t movie = 64 * 512;
    put(movie, be32(24));
    put(movie + 4, std::string_view("ftypisom\0\0\2\0isommp41", 20));
    put(movie + 24, be32(static_cast<uint32_t>(mdatEnd - movie - 24)));
    put(movie + 28, std::string_view("mdat"));
    put(mdatEnd, be32(8 + 108));
    put(mdatEnd + 4, std::string_view("moov"));
    put(mdatEnd + 8, be32(108));
    put(mdatEnd + 12, std::string_view("mvhd"));
    put(25000 * 512, readBytes(mp4));
    put(30000 * 512, readBytes(jpg));
    const auto image = dir / "overwritten.img";
    writeFile(image, disk);
    resumesAcrossTheFirstCheckpoint(dir, image, disk.size(), 64, 25000,
                                    [](const Places& where, const std::vector<std::string>& expected) {
                                        const auto at = [&where](uint64_t sector) {
                                            return std::any_of(where.begin(), where.end(), [sector](const auto& w) {
                                                return w.first.second == sector;
                                            });
                                        };
                                        ASSERT_TRUE(at(64) && at(25000) && at(30000))
                                            << ::testing::PrintToString(expected);
                                    });
}

// An OpenDML film whose AVIX part holds the first checkpoint, frames at sector starts in every
// part: killed there and resumed, the scan gives the files of the uninterrupted one (the film
// whole, its frames beside it), in both methods.
TEST(ResumeCarving, AKillInsideAnOpenDmlFilmsLaterPartResumesToTheUninterruptedFiles) {
    const auto jpg = corpus::carveSample("jpg/j08_320_small.jpg");
    if (jpg.empty())
        GTEST_SKIP() << "carving samples not found under " << corpus::root();
    std::vector<uint64_t> frames;
    const std::vector<uint8_t> avi =
        rifffixture::openDmlAvi(readBytes(jpg), {5u << 20, 10u << 20, 1u << 20}, 97, &frames);
    const uint64_t first = 64, partTwo = first + ((5u << 20) + 8191) / 512, partThree = first + (15u << 20) / 512;
    TempDir dir;
    const uint64_t sectors = 40000;
    std::vector<uint8_t> disk(sectors * 512);
    std::mt19937 rng(31);
    for (auto& b : disk)
        b = static_cast<uint8_t>(rng());
    std::copy(avi.begin(), avi.end(), disk.begin() + static_cast<std::ptrdiff_t>(first * 512));
    const auto image = dir / "opendml.img";
    writeFile(image, disk);
    resumesAcrossTheFirstCheckpoint(
        dir, image, disk.size(), partTwo, partThree, [&](const Places& where, const std::vector<std::string>& expected) {
            const auto sizeAt = [&where](uint64_t sector) {
                std::vector<uint64_t> sizes;
                for (const auto& [at, size] : where)
                    if (at.second == sector)
                        sizes.push_back(size);
                return sizes;
            };
            EXPECT_EQ(sizeAt(first), std::vector<uint64_t>{avi.size()}) << ::testing::PrintToString(expected);
            EXPECT_EQ(sizeAt(first + frames.back() / 512).size(), 1u) << "a frame of the last part is listed";
        });
}

} // namespace
