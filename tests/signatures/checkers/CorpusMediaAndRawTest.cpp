// The audio, video and camera RAW checkers on the genuine samples of the shared corpus,
// laid into device images as a card holds them and screened like a driver does.
#include <algorithm>

#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "device/DeviceIO.h"
#include "platform/Sha256.h"
#include "signatures/checkers/FileCheckSet.h"
#include "support/Corpus.h"

namespace {

struct RealSample {
    const char* file;
    const char* parentKey; // the first checker in the table's order to take it; null: none
    uint64_t size;         // the rules' answer (0: the size calculation rejects)
    bool walksOn;          // no margin: followed by random bytes, the walk may go on into them
    uint64_t previewOffset; // the embedded JPEG reported: its offset in the file and size
    uint64_t previewSize;
    const char* reason;
};

// The sizes are the rules' answers before they are cut at the device's end; some samples are
// cut-down public test files whose structures point past their own end, and then the answer
// is what the device holds from the file's start.
const RealSample kRealSamples[] = {
    {"amr/ft_fixture.amr", "amr", 1350, true, 0, 0, "frame walk to the file's end, no margin"},
    {"amr/r01_8s_mr475.amr", "amr", 5206, true, 0, 0, "frame walk to the file's end, no margin"},
    {"aif/a02_8s_s8.aif", "aif", 176454, false, 0, 0, "chunks lead to the FORM length: exact"},
    {"avi/v04_msmpeg4_noaudio.avi", "avi", 157764, false, 0, 0, "RIFF size + 8: exact"},
    {"wav/w02_8s_u8_8k.wav", "wav", 64044, false, 0, 0, "RIFF size + 8: exact"},
    {"wav/w05_8s_adpcm.wav", "wav", 89148, false, 0, 0, "RIFF size + 8: exact"},
    {"mid/d01_short_1voice.mid", "mid", 0, false, 0, 0, "367 bytes: below the 4,096-byte minimum"},
    {"mid/ft_fixture.mid", "mid", 0, false, 0, 0, "248 bytes: below the 4,096-byte minimum"},
    {"mpg/ft_fixture2.mpg", "mpg", 563016, false, 0, 0, "pack walk to the end code: exact"},
    {"rm/et_Real.ra", "ra", 704484, false, 0, 0, "cut down: its header length 0xABFD4 + 16 points past its end"},
    {"rm/et_Real.rm", "rm", 756, false, 0, 0, "the walk stops at an \"RMMD\" chunk, which it does not know"},
    {"cr2/et_CanonRaw.cr2", "cr2", 8706, false, 8680, 26, "cut down: IFD0's preview strip (8,680 + 26) ends the walk, no margin"},
    {"crw/et_CanonRaw.crw", "crw", 15728640, false, 0, 0, "under 1 MiB: no table pointer after the search start"},
    {"crw/ex_powershot-s40.crw", "crw", 15728640, false, 0, 0, "under 1 MiB: no table pointer after the search start"},
    {"dng/et_DNG.dng", "dng", 14174, false, 12780, 26, "cut down: the EXIF directory's values end the walk (13,662) + 512"},
    {"dng/ex_IMG_1361.dng", "dng", 29196104, false, 5428540, 146585,
     "cut down: its last tile (28,825,851 + 369,741) + 512, past its end; the preview before it is not added"},
    {"mrw/et_Minolta.mrw", "mrw", 12057140, false, 0, 0,
     "cut down: PRD 2,456 x 3,272 packed, data offset 2,572: 12,053,976 + 2,572 + 520"},
    {"nef/et_Nikon.nef", "nef", 6700, false, 1120, 29, "cut down: IFD0's strip (6,170 + 18) ends the walk + 512"},
    {"raf/et_FujiFilm.raf", "raf", 38964, false, 148, 12167, "CFA offset + length + 512"},
    {"rw2/et_Panasonic.rw2", "raw", 20524626, false, 1536, 10717,
     "cut down: StripOffsets 0xFFFFFFFF lies past the volume: RawDataOffset 12,322 + 20,511,792 + 512"},
    {"tif/t06_jpeg.tif", "tiff", 412408, false, 0, 0, "its directory's values end the walk (411,896) + 512"},
    {"x3f/et_Sigma.x3f", "x3f", 1464, false, 0, 0, "SECd directory at the end: exact"},
    {"x3f/et_SigmaDP2.x3f", "x3f", 4364, false, 292, 2704,
     "version 2.3 header, first section at 264; the directory the last four bytes point to: exact"},
};

class CorpusMediaAndRaw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available())
            GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
        const auto manifest = corpus::carveManifest();
        for (const RealSample& s : kRealSamples) {
            const auto path = corpus::carveSample(s.file);
            ASSERT_FALSE(path.empty()) << s.file;
            bytes_.push_back(readSample(path));
            std::string sha;
            for (const auto& e : manifest)
                if (e["file"] == s.file) {
                    sha = e["sha256"];
                    EXPECT_EQ(e["size"], bytes_.back().size()) << s.file;
                }
            EXPECT_EQ(Sha256::hex(bytes_.back().data(), bytes_.back().size()), sha) << s.file;
        }
    }

    void screen(uint32_t bps, bool randomGaps) {
        std::vector<uint64_t> sectors;
        uint64_t sector = 3;
        for (const auto& b : bytes_) {
            sectors.push_back(sector);
            sector += (b.size() + bps - 1) / bps + 2;
        }
        CheckerImage image((sector + 8) * bps, bps);
        if (randomGaps)
            image.randomise(0, image.bytes.size(), 7);
        for (size_t i = 0; i < bytes_.size(); ++i)
            image.put(sectors[i] * bps, bytes_[i]);
        const std::string path = image.write(dir_ / "disk.img");

        CarvingState state;
        state.bytesPerSector = bps;
        selectAllRaw(state);
        FileCheckSet set(path, state);
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const RealSample& s = kRealSamples[i];
            SCOPED_TRACE(std::string(s.file) + " (" + s.reason + ") at " + std::to_string(bps));
            state.clearAfterCandidate();
            const auto candidate = image.candidate(sectors[i]);
            FileCheck* taker = set.firstAccepting(candidate, sectors[i]);
            if (s.parentKey == nullptr) {
                EXPECT_EQ(taker, nullptr) << taker->info().className;
                continue;
            }
            ASSERT_NE(taker, nullptr);
            EXPECT_EQ(taker->parentKey(), s.parentKey);
            const uint64_t size = taker->fileSizeCalculation(candidate, sectors[i]);
            const uint64_t onDevice = image.bytes.size() - sectors[i] * bps;
            if (randomGaps && s.walksOn)
                EXPECT_GE(size, s.size);
            else
                EXPECT_EQ(size, std::min(s.size, onDevice));
            EXPECT_EQ(state.rawJpgFound, s.previewSize != 0);
            if (s.previewSize != 0) {
                const uint64_t offset = (state.rawJpgStartSector - sectors[i]) * bps + state.rawJpgExtraBytes;
                EXPECT_EQ(offset, s.previewOffset);
                EXPECT_EQ(state.rawJpgSize, s.previewSize);
                // The preview is a JPEG where it is said to be; cut-down samples hold it past
                // their end or keep a text placeholder of a few bytes in its place.
                if (s.previewOffset + 2 < bytes_[i].size() && s.previewSize > 100) {
                    EXPECT_EQ(bytes_[i][s.previewOffset], 0xFF);
                    EXPECT_EQ(bytes_[i][s.previewOffset + 1], 0xD8);
                }
            }
            if (size != 0 && size <= bytes_[i].size() + 1024) {
                std::vector<uint8_t> back(std::min<uint64_t>(size, bytes_[i].size()));
                ASSERT_TRUE(devio::readAt(path, sectors[i] * bps, back.data(), back.size()).ok);
                EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes_[i].begin()));
            }
        }
    }

    static void selectAllRaw(CarvingState& s) {
        s.arwSelected = s.cr2Selected = s.dcrSelected = s.dngSelected = true;
        s.k25Selected = s.kdcSelected = s.leicaSelected = s.nefSelected = true;
        s.orfSelected = s.pefSelected = s.rawPanasonicSelected = s.sr2Selected = true;
        s.threeFrSelected = s.tiffSelected = true;
    }

    std::vector<std::vector<uint8_t>> bytes_;
    TempDir dir_;
};

TEST_F(CorpusMediaAndRaw, ZerosBetween512ByteSectors) {
    screen(512, false);
}

TEST_F(CorpusMediaAndRaw, RandomBytesBetween512ByteSectors) {
    screen(512, true);
}

TEST_F(CorpusMediaAndRaw, FourKiBSectors) {
    screen(4096, true);
}

// How far into the file a preview lies is counted from the file's own start: a Panasonic RAW
// photo 51 GiB into a disk still reports the preview 1,536 bytes into it.
TEST_F(CorpusMediaAndRaw, APreviewFarIntoTheDiskIsStillReported) {
    const auto rw2 = readSample(corpus::carveSample("rw2/et_Panasonic.rw2"));
    const uint64_t at = uint64_t{51} << 30;
    SparseImage image;
    image.blocks.push_back({at, rw2});
    image.size = at + (1 << 20);
    const auto path = dir_ / "far.img";
    ASSERT_TRUE(image.write(path));
    CarvingState state;
    selectAllRaw(state);
    FileCheckSet set(path.string(), state);
    const auto candidate = image.candidate();
    FileCheck* taker = set.firstAccepting(candidate, at / 512);
    ASSERT_NE(taker, nullptr);
    EXPECT_EQ(taker->parentKey(), "raw");
    taker->fileSizeCalculation(candidate, at / 512);
    EXPECT_TRUE(state.rawJpgFound);
    EXPECT_EQ((state.rawJpgStartSector - at / 512) * 512 + state.rawJpgExtraBytes, 1536u);
    EXPECT_EQ(state.rawJpgSize, 10717u);
}

} // namespace
