// Photo-and-file carving on real samples: what a find is filed as must not depend on what lay
// before it, nothing is filed past the end of what is carved, and carving after a pass examines
// no unit from the first sector of a file the pass listed.
#include "carving/CarvingFixture.h"
#include "carving/CarvingGeometry.h"

namespace {

using namespace carvetest;

// Units of four sectors over a volume that starts at device sector 100 (a partition), with
// files listed under the device sectors 110 (a unit's first), 117 (inside a unit) and 2^32 + 100
// (past 2 TiB): carving examines a unit only up to the first sector of a listed file in it.
TEST(ListedFirstBlocks, AUnitIsExaminedOnlyUpToAListedFileThatStartsInIt) {
    BTreeTableClassUInt32 listed;
    for (uint64_t key : {110ull, 117ull, (1ull << 32) + 100})
        listed.insert(ItemTypeUInt32{key, 0});
    struct Case {
        uint64_t unit, firstUnitVolumeSector;
        bool looksUp;
        uint32_t examined;
    };
    const Case cases[] = {
        {2, 2, true, 0},  // volume sectors 10..13: the listed file at 110 starts the unit
        {1, 2, true, 4},  // 6..9
        {3, 2, true, 3},  // 14..17: the file at 117 is the unit's fourth sector
        {4, 2, true, 4},  // 18..21
        {2, 2, false, 4}, // a disk search passes over nothing
        {2, 0, true, 2},  // units from volume sector 0: 110 is the unit's third sector
        {(1ull << 30), 0, true, 0},
        {(1ull << 30) - 1, 0, true, 4},
    };
    for (const Case& c : cases) {
        CarvingGeometry::Layout l;
        l.numbering.hPlusVolStart = 100;
        l.sectorsPerUnit = l.sectorsExamined = 4;
        l.firstUnitVolumeSector = c.firstUnitVolumeSector;
        l.volumeSectors = l.unitCount = 1ull << 40;
        l.passesListedFiles = c.looksUp;
        const CarvingGeometry g(l, 0);
        EXPECT_EQ(g.sectorsBeforeListedFile(c.unit, &listed), c.examined) << "unit " << c.unit;
        EXPECT_EQ(g.sectorsBeforeListedFile(c.unit, nullptr), 4u);
    }
}

class PhotoCarving : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available() || sample("rw2/et_Panasonic.rw2").empty())
            GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
        sigs_ = signatures("Sig_PR");
        ASSERT_FALSE(sigs_.empty());
    }
    // Every file filed: (first sector, size, incomplete).
    struct Filed {
        uint64_t start, size;
        bool cut;
        auto operator<=>(const Filed&) const = default;
    };
    std::vector<Filed> carve(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& laid, uint64_t bytes) {
        std::vector<uint8_t> image(bytes, 0);
        for (const auto& [sector, data] : laid)
            std::copy_n(data.begin(), std::min<uint64_t>(data.size(), bytes - sector * 512),
                        image.begin() + static_cast<ptrdiff_t>(sector * 512));
        const auto path = dir_ / ("img" + std::to_string(runs_++));
        writeFile(path, image);
        DriverRun run(wholeDisk(path, bytes));
        run.run(CarvingDriver::signatureSearchDiskPhotoMethodStartAt, sigs_);
        std::vector<Filed> out;
        for (const auto& [start, node] : run.files()) {
            // Nothing reaches past the image's end.
            EXPECT_LE(start * 512 + node->firstSectorByteOffset + node->fileSize, bytes)
                << recovered::utf8(TreeBuildingOps::fileNameOfDir(node));
            out.push_back({start, node->fileSize, node->complete == kCompleteBad});
        }
        return out;
    }
    SigNode::List sigs_;
    TempDir dir_;
    int runs_ = 0;
};

// The Panasonic sample's preview is measured with the photo. What it measured must not reach
// the RAW photos that follow it: they are filed as they are when laid alone.
TEST_F(PhotoCarving, ARawPhotoLeavesNothingToTheNext) {
    const auto rw2 = sample("rw2/et_Panasonic.rw2");
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> alone, afterRw2;
    uint64_t sector = 0;
    for (const char* f : {"dng/et_DNG.dng", "nef/et_Nikon.nef", "raf/et_FujiFilm.raf", "cr2/et_CanonRaw.cr2",
                          "dng/ex_IMG_1361.dng"}) {
        afterRw2.push_back({sector, rw2});
        sector += 40;
        const auto bytes = sample(f);
        ASSERT_FALSE(bytes.empty()) << f;
        alone.push_back({sector, bytes});
        afterRw2.push_back({sector, bytes});
        sector += 400;
    }
    const uint64_t bytes = sector * 512;
    // Files at the same sector (a photo and its preview) are compared whatever their folders' order.
    auto expected = carve(alone, bytes);
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty());
    // The Panasonic photos and the JPEGs inside them are finds of their own; what follows is compared.
    auto behind = carve(afterRw2, bytes);
    std::erase_if(behind, [](const Filed& f) { return f.start % 440 < 40; });
    std::sort(behind.begin(), behind.end());
    EXPECT_EQ(behind, expected);
}

// The larger DNG sample names a preview of 146,585 bytes at 5,428,540, far past its own end:
// on a disk that ends inside the preview it is filed up to the end and marked incomplete; on
// one that ends before it, it is not filed at all.
TEST_F(PhotoCarving, APreviewIsFiledOnlyAsFarAsTheDiskReaches) {
    const auto dng = sample("dng/ex_IMG_1361.dng");
    ASSERT_FALSE(dng.empty());
    const uint64_t previewAt = 5428540, previewSize = 146585;
    struct Case {
        uint64_t sectors;
        bool filed;
    };
    for (const Case c : {Case{10742, true}, Case{2048, false}}) {
        SCOPED_TRACE(c.sectors);
        const auto files = carve({{0, dng}}, c.sectors * 512);
        const auto preview = std::find_if(files.begin(), files.end(), [&](const Filed& f) {
            return f.start == previewAt / 512;
        });
        ASSERT_EQ(preview != files.end(), c.filed);
        if (c.filed) {
            EXPECT_EQ(preview->size, c.sectors * 512 - previewAt);
            EXPECT_LT(preview->size, previewSize);
            EXPECT_TRUE(preview->cut);
        }
    }
}

// An MP3 whose last frame is followed by an ID3v1 tag (128 bytes that begin "TAG") keeps the
// tag: the walk behind an ID3v2 tag stops 50 bytes into it, the frame walk's margin covers it.
TEST_F(PhotoCarving, AnMp3KeepsItsTrailingId3v1Tag) {
    std::vector<uint8_t> tag(128, ' ');
    std::copy_n("TAGTitle", 8, tag.begin());
    for (const char* f : {"mp3/m05_8s_mono32.mp3", "mp3/m01_20s_cbr128_noid3.mp3"}) {
        SCOPED_TRACE(f);
        auto mp3 = sample(f);
        ASSERT_FALSE(mp3.empty());
        mp3.insert(mp3.end(), tag.begin(), tag.end());
        const auto files = carve({{8, mp3}}, (8 + mp3.size() / 512 + 64) * 512);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.front().start, 8u);
        EXPECT_GE(files.front().size, mp3.size());
    }
}

} // namespace
