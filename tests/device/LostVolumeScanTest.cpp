#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "device/LostVolumeReadings.h"
#include "platform/MainThread.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/LostVolumeDisks.h"

namespace {

using disk::Bytes;

// Raises the scan's stop flag as soon as a grading starts (after the first gradingsLeft).
class StoppingController : public RecordingAppController {
public:
    DMedia* media = nullptr;
    int gradingsLeft = 0;
    void updateVolumeScanProgress(const Value& progress) override {
        RecordingAppController::updateVolumeScanProgress(progress);
        if (media && progress[keys::kStartAnimation].toBool() && gradingsLeft-- <= 0)
            media->setAbortVolumeScan(true);
    }
};

struct Found {
    uint64_t start;
    std::string name;
    uint64_t alternate;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.start << ", \"" << f.name << "\", " << f.alternate << "}";
}

class LostVolumeScanTest : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;

    // Runs the scan and checks what every scan must hold: one dictionary per row, in order.
    std::vector<Found> scan(DMedia& m) {
        DMedia::VolumeScanLists lists;
        m.initializeForVolumeThoroughScan(lists);
        EXPECT_EQ(lists.rows.size(), lists.result.size());
        std::vector<Found> out;
        for (size_t i = 0; i < lists.result.size() && i < lists.rows.size(); ++i) {
            const Value& d = lists.result[i];
            const uint64_t start = d[keys::kVolumeStart].toUInt64();
            EXPECT_EQ(lists.rows[i][keys::kFoundColumn].toString(),
                      "Volume Found @ Sector: " + std::to_string(start));
            EXPECT_LE(d[keys::kVolumeValidity].toInt64(), 100);
            EXPECT_EQ(d[keys::kVolumeScanType].toInt64(), 1);
            EXPECT_EQ(d[keys::kContent].toString(), keys::kContentAppleHFS);
            out.push_back(
                {start, d[keys::kVolumeName].toString(), d[keys::kWhetherAlternateSector].toUInt64()});
        }
        const auto updates = app.controller.volumeScanUpdates();
        EXPECT_TRUE(!updates.empty() && updates.back()[keys::kScanComplete].toBool());
        EXPECT_TRUE(app.controller.called("setUpTimerForDMedia"));
        EXPECT_TRUE(app.controller.called("invalidateTimer"));
        return out;
    }

    // The scan with the stop raised as grading number gradings + 1 starts.
    DMedia::VolumeScanLists scanStoppedAt(DMedia& m, StoppingController& controller, int gradings) {
        controller.media = &m;
        controller.gradingsLeft = gradings;
        gAppController.store(&controller);
        DMedia::VolumeScanLists lists;
        m.initializeForVolumeThoroughScan(lists);
        gAppController.store(&app.controller);
        return lists;
    }

    std::filesystem::path copyWithZeroedSectors(const std::string& name,
                                                std::vector<std::pair<uint64_t, uint64_t>> ranges) {
        auto image = corpus::fsImage(name);
        auto copy = disk::copyOf(image, dir);
        const uint64_t sectors = std::filesystem::file_size(copy) / 512;
        for (auto [first, count] : ranges) {
            if (first >= sectors) // counted back from the end
                first = sectors - (first - sectors);
            disk::patch(copy, first * 512, Bytes(count * 512, 0));
        }
        return copy;
    }
};

TEST_F(LostVolumeScanTest, FindsHfsVolumesOfWipedPartitionMaps) {
    VEMLO_CORPUS_IMAGE(gpt, "gpt");
    VEMLO_CORPUS_IMAGE(apm, "apm");
    const uint64_t gptSectors = corpus::fsManifest("gpt")["image_size"].get<uint64_t>() / 512;
    struct Case {
        std::string image;
        std::vector<std::pair<uint64_t, uint64_t>> wipe;
        int volume; // the manifest's HFS+ volume
    } cases[] = {
        // The protective MBR, the primary GPT and the backup GPT at the disk's end.
        {"gpt", {{0, 34}, {gptSectors + 33, 33}}, 2},
        {"apm", {{0, 64}}, 0},
    };
    for (const Case& c : cases) {
        const auto manifest = corpus::fsManifest(c.image);
        const auto& volume = manifest["volumes"][c.volume];
        auto m = disk::media(copyWithZeroedSectors(c.image, c.wipe));
        Value::Array none;
        m->initialize(none);
        ASSERT_TRUE(none.empty()) << c.image << ": the map is still there";
        const std::vector<Found> want = {
            {volume["offset"].get<uint64_t>() / 512, volume["label"].get<std::string>(), 0}};
        EXPECT_EQ(scan(*m), want) << c.image;
        EXPECT_EQ(m->volumeScanArray[0][keys::kVolumeSizeInSectors].toUInt64(),
                  volume["size"].get<uint64_t>() / 512);
        EXPECT_EQ(m->volumeScanArray[0][keys::kVolumeValidity].toInt64(), 100);
    }
}

TEST_F(LostVolumeScanTest, WholeDiskVolumesByMainOrAlternateHeader) {
    VEMLO_CORPUS_IMAGE(hfsplus, "hfsplus");
    VEMLO_CORPUS_IMAGE(nohdr, "hfsplus_nohdr");
    VEMLO_CORPUS_IMAGE(nocatroot, "hfsplus_nocatroot");
    // A volume filling the disk exactly; one whose main header is gone (found through the
    // alternate header 1024 bytes before the end); one whose catalog header node is gone
    // (graded by sweeping the catalog's nodes, so it has no name).
    const auto manifest = corpus::fsManifest("hfsplus_nohdr");
    const auto& volume = manifest["volumes"][0];
    const std::string label = volume["label"];
    const uint64_t alternate = volume["size"].get<uint64_t>() / 512 - 2;
    struct Case {
        std::filesystem::path image;
        Found want;
    } cases[] = {
        {hfsplus, {0, label, 0}},
        {nohdr, {0, label, alternate}},
        {nocatroot, {0, "Untitled", 0}},
    };
    for (const Case& c : cases) {
        auto m = disk::media(c.image);
        EXPECT_EQ(scan(*m), std::vector<Found>{c.want}) << c.image;
    }
}

TEST_F(LostVolumeScanTest, LargeSectorsFindHeadersInsideSectors) {
    // 4096-byte sectors: the main header lies 1024 bytes into the volume's first sector and
    // the alternate one 3072 bytes into its last.
    const auto volume = hfsfixture::minimalVolume(8192, 128, 0xE0000001, u"Big sectors");
    Bytes d(1000 * 4096, 0);
    std::copy(volume.begin(), volume.end(), d.begin() + 100 * 4096);
    auto m = disk::media(dir, d, 4096);
    EXPECT_EQ(scan(*m), (std::vector<Found>{{100, "Big sectors", 0}}));
    std::fill_n(d.begin() + 100 * 4096, 4096, 0); // main header gone
    m = disk::media(dir, d, 4096);
    EXPECT_EQ(scan(*m), (std::vector<Found>{{100, "Big sectors", 355}}));
}

TEST_F(LostVolumeScanTest, RandomBytesHoldNoVolume) {
    // 8 MiB of random bytes, with the HFS+ and HFSX signatures planted at many sector starts.
    Bytes d(8 << 20);
    std::mt19937_64 rng(42);
    for (auto& b : d)
        b = static_cast<uint8_t>(rng());
    for (size_t s = 0; s < d.size() / 512; s += 37)
        disk::be(d, s * 512, s % 2 ? 0x482B : 0x4858, 2);
    auto m = disk::media(dir, d);
    EXPECT_TRUE(scan(*m).empty());
    // Big runs: far fewer reads than one per 63 sectors.
    EXPECT_LT(m->volumeScanDeviceReads, d.size() / 512 / 63);
}

TEST_F(LostVolumeScanTest, DamagedCatalogsKeepRowsAndDictionariesInStep) {
    VEMLO_CORPUS_IMAGE(image, "hfsplus");
    // The volume's catalog: header node at block 186 (4 KiB blocks, 4 KiB nodes), first leaf
    // node 1 right after it.
    const uint64_t header = 186 * 4096, leaf = header + 4096;
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, Bytes>> patches;
        std::string name;
    } cases[] = {
        {"first record belongs to another parent", {{leaf + 16, {0, 0, 0, 5}}}, "Untitled"},
        {"key length runs off the node", {{leaf + 14, {0xFF, 0xF0}}}, "Untitled"},
        {"name length above 255", {{leaf + 20, {0x01, 0x00}}}, "Untitled"},
        // No header node and a catalog of one block: no whole 16-sector node to sweep.
        {"no header, tiny catalog", {{header, Bytes(14, 0)}, {1024 + 272 + 20, {0, 0, 0, 1}}}, "Untitled"},
        // First leaf unreadable and no used nodes: the share of leaves has nothing to divide by.
        {"first leaf unreadable, every node free",
         {{leaf, Bytes(14, 0)}, {header + 14 + 22, {0, 0, 0, 16, 0, 0, 0, 16}}},
         "Untitled"},
    };
    for (const Case& c : cases) {
        auto copy = disk::copyOf(image, dir);
        for (const auto& [at, bytes] : c.patches)
            disk::patch(copy, at, bytes);
        auto m = disk::media(copy);
        EXPECT_EQ(scan(*m), (std::vector<Found>{{0, c.name, 0}})) << c.what;

        // The partition naming reads the same structures and keeps the name it had.
        m = disk::media(copy);
        Value entry = Value::dictionary();
        entry.set(keys::kVolumeStart, uint64_t{0});
        entry.set(keys::kContent, keys::kContentAppleHFS);
        entry.set(keys::kVolumeName, "Untitled 1");
        m->volumePMArray = {entry};
        m->getVolumeNamesGPT();
        EXPECT_EQ(m->volumePMArray[0][keys::kVolumeName].toString(), "Untitled 1") << c.what;
    }
}

TEST_F(LostVolumeScanTest, LoopingLeafChainsAndHeaderCopiesGiveOneVolume) {
    VEMLO_CORPUS_IMAGE(image, "hfsplus");
    // The catalog's leaf chain runs 1 -> 2 -> 4 -> 5 (4 KiB nodes from block 186); a node's
    // forward link is the first field of its descriptor.
    const uint64_t catalog = 186 * 4096;
    const std::string label = corpus::fsManifest("hfsplus")["volumes"][0]["label"];
    Bytes header(512);
    {
        std::ifstream in(image, std::ios::binary);
        in.seekg(1024);
        in.read(reinterpret_cast<char*>(header.data()), 512);
    }
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, Bytes>> patches;
        uint64_t diskBytes; // the volume lies at the start of a disk this large
    } cases[] = {
        {"first leaf links to itself", {{catalog + 4096, {0, 0, 0, 1}}}, 2 << 20},
        {"last leaf links back to the first", {{catalog + 5 * 4096, {0, 0, 0, 1}}}, 2 << 20},
        // On a larger disk the alternate header and a copy inside the volume (as a file of a
        // disk image would hold it) both fit as main headers of volumes further on.
        {"header copies on a larger disk", {{1000 * 512, header}}, 4 << 20},
    };
    for (const Case& c : cases) {
        auto copy = disk::copyOf(image, dir);
        std::filesystem::resize_file(copy, c.diskBytes);
        for (const auto& [at, bytes] : c.patches)
            disk::patch(copy, at, bytes);
        auto m = disk::media(copy);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(scan(*m), (std::vector<Found>{{0, label, 0}})) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.what;
    }
}

TEST_F(LostVolumeScanTest, StopKeepsTheVolumesAlreadyListed) {
    VEMLO_CORPUS_IMAGE(hfsplus, "hfsplus");
    VEMLO_CORPUS_IMAGE(hfsx, "hfsx");
    auto both = disk::copyOf(hfsplus, dir);
    {
        std::ifstream in(hfsx, std::ios::binary);
        Bytes second((std::istreambuf_iterator<char>(in)), {});
        disk::patch(both, 2 << 20, second);
    }
    StoppingController controller;
    auto m = disk::media(both);
    const DMedia::VolumeScanLists lists = scanStoppedAt(*m, controller, 1); // during the second
    ASSERT_EQ(lists.result.size(), 1u);
    ASSERT_EQ(lists.rows.size(), 1u);
    EXPECT_EQ(lists.result[0][keys::kVolumeName].toString(),
              corpus::fsManifest("hfsplus")["volumes"][0]["label"].get<std::string>());
    EXPECT_EQ(lists.rows[0][keys::kFoundColumn].toString(), "Volume Found @ Sector: 0");
    EXPECT_TRUE(controller.volumeScanUpdates().back()[keys::kScanComplete].toBool());
}

TEST_F(LostVolumeScanTest, HeaderPlausibility) {
    VEMLO_CORPUS_IMAGE(image, "hfsplus");
    auto m = disk::media(image);
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(m->readSector(2, 1, sector.data()));
    VolumeInformationBlock good;
    std::memcpy(&good, sector.data(), sizeof good);
    DMedia::convertVIB(&good);
    struct Case {
        const char* what;
        std::function<void(VolumeInformationBlock&)> change;
        bool plausible;
    } cases[] = {
        {"as written", [](auto&) {}, true},
        // What a stale alternate header lacks does not place the volume.
        {"stale counts, dates and free blocks",
         [](auto& v) { v.fileCount = v.folderCount = v.createDate = v.modifyDate = v.freeBlocks = 0; }, true},
        {"no clump sizes", [](auto& v) { v.dataClumpSize = v.catalogFile.clumpSize = 0; }, true},
        {"block of one sector", [](auto& v) { v.blockSize = 512; }, false},
        {"block of 32 sectors", [](auto& v) { v.blockSize = 16384; }, false},
        {"block not whole sectors", [](auto& v) { v.blockSize = 4000; }, false},
        {"no blocks", [](auto& v) { v.totalBlocks = 0; }, false},
        {"no catalog extent", [](auto& v) { v.catalogFile.extents.extDesc[0].startBlock = 0; }, false},
        {"empty extents file", [](auto& v) { v.extentsFile.logicalSize = 0; }, false},
        {"catalog beyond the volume",
         [](auto& v) { v.totalBlocks = v.catalogFile.extents.extDesc[0].startBlock; }, false},
    };
    for (const Case& c : cases) {
        VolumeInformationBlock v = good;
        c.change(v);
        EXPECT_EQ(m->verifyVIB(v), c.plausible) << c.what;
    }
}

// A volume whose main header is gone and whose alternate header is stale is placed by that
// header's block size and total blocks and confirmed by its catalog: one row at its start, on
// a disk it fills or 1 MiB into a larger one, and a copy of its main header inside it adds
// none. A volume whose catalog header is gone keeps its row, graded by a sweep.
TEST_F(LostVolumeScanTest, StaleAlternateHeadersAndHeaderCopiesGiveOneRowAtTheVolume) {
    VEMLO_CORPUS_IMAGE(hfsplus, "hfsplus");
    VEMLO_CORPUS_IMAGE(nocatroot, "hfsplus_nocatroot");
    const std::string label = corpus::fsManifest("hfsplus")["volumes"][0]["label"];
    const uint64_t volumeSectors = corpus::fsManifest("hfsplus")["volumes"][0]["size"].get<uint64_t>() / 512;
    for (const auto& [image, name] :
         {std::pair{hfsplus, label}, std::pair{nocatroot, std::string("Untitled")}}) {
        for (const lostvolumes::Disk& d : lostvolumes::staleHeaderDisks(image, dir.path())) {
            auto m = disk::media(d.path);
            const uint64_t start = d.volumeOffset / 512;
            const Found want{start, name, start + volumeSectors - 2};
            EXPECT_EQ(scan(*m), std::vector<Found>{want}) << image.filename() << ", " << d.what;
            if (!m->volumeScanArray.empty()) {
                EXPECT_EQ(m->volumeScanArray[0][keys::kVolumeSizeInSectors].toUInt64(), volumeSectors);
            }
        }
    }
}

// More header keys than the scan keeps unconfirmed: 4,200 crafted headers, each a plausible
// main header of a volume of its own (no catalog behind it), met before a real volume whose
// main header and catalog header node are gone. Its alternate header still gives its row.
TEST_F(LostVolumeScanTest, ARealVolumeOutlastsThousandsOfCraftedMainHeaders) {
    VEMLO_CORPUS_IMAGE(image, "hfsplus");
    const Bytes whole = readFile(image);
    const Bytes header(whole.begin() + 1024, whole.begin() + 1536);
    const Bytes volume = lostvolumes::unconfirmedVolume(image);
    ASSERT_FALSE(volume.empty());

    constexpr uint64_t kDisk = 8 << 20, kStart = (4 << 20) / 512, kCrafted = 4200, kFirst = 16;
    Bytes d(kDisk, 0);
    for (uint64_t i = 0; i < kCrafted; ++i) {
        // Volumes of 4 MiB: they fit on the disk from their header on, but not before it.
        Bytes h = header;
        disk::be(h, 16, 0x10000 + i, 4); // createDate: a key of its own
        disk::be(h, 44, 1024, 4);        // totalBlocks
        std::copy(h.begin(), h.end(), d.begin() + static_cast<ptrdiff_t>((kFirst + i) * 512));
    }
    std::copy(volume.begin(), volume.end(), d.begin() + static_cast<ptrdiff_t>(kStart * 512));
    auto m = disk::media(dir, d);
    const std::vector<Found> found = scan(*m);
    const Found own{kStart, "Untitled", kStart + volume.size() / 512 - 2};
    EXPECT_NE(std::find(found.begin(), found.end(), own), found.end());
    EXPECT_LE(found.size(), LostVolumeReadings::kKeys);
}

TEST_F(LostVolumeScanTest, StopEndsTheScanAndDropsTheVolumeBeingGraded) {
    VEMLO_CORPUS_IMAGE(image, "apm");
    StoppingController controller;
    auto m = disk::media(image);
    const DMedia::VolumeScanLists lists = scanStoppedAt(*m, controller, 0);
    EXPECT_TRUE(lists.rows.empty());
    EXPECT_TRUE(lists.result.empty());
    EXPECT_TRUE(m->volumeScanArray.empty());
    const auto updates = controller.volumeScanUpdates();
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(updates.back()[keys::kScanComplete].toBool());
    // Stopped at the first candidate: only the first few runs were read.
    EXPECT_LT(m->volumeScanDeviceReads, 20u);
}

TEST_F(LostVolumeScanTest, RunsOnAWorkerWhileTheMainThreadShowsProgress) {
    VEMLO_CORPUS_IMAGE(image, "apm");
    auto m = disk::media(image);
    DMedia::VolumeScanLists lists;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        m->initializeForVolumeThoroughScan(lists);
        done = true;
    });
    // The shell's timer: a tick on the main thread hands the waiting figures over.
    while (!mainthread::pumpUntil([&] { return done.load(); }, std::chrono::milliseconds(5)))
        m->myTimerFireMethod();
    worker.join();
    ASSERT_EQ(lists.rows.size(), 1u);
    std::vector<std::string> order;
    for (const Value& u : app.controller.volumeScanUpdates()) {
        if (u[keys::kVolumesFound].toBool())
            order.push_back("found");
        if (u[keys::kScanComplete].toBool())
            order.push_back("complete");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"found", "complete"}));
}

TEST_F(LostVolumeScanTest, ProgressFollowsTheHandshake) {
    // 1000 sectors: 16 chunks of 63, the last one short.
    auto m = disk::media(dir, Bytes(1000 * 512, 0));
    EXPECT_TRUE(scan(*m).empty());
    const auto updates = app.controller.volumeScanUpdates();
    ASSERT_GE(updates.size(), 4u);
    EXPECT_EQ(updates[0][keys::kBarMaxValue].toUInt64(), 16u);
    EXPECT_EQ(updates[1][keys::kBarDoubleValue].toUInt64(), 0u);
    EXPECT_EQ(updates[2][keys::kTimeRemaining].toString(), "");
    // The first chunk's figures wait in dataUpdate for the timer (no tick ran meanwhile).
    EXPECT_TRUE(m->timerFireMethodCanRun());
    EXPECT_EQ(m->dataUpdate()[keys::kBarDoubleValue].toUInt64(), 1u);
}

} // namespace
