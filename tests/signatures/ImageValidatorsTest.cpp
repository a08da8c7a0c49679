#include <gtest/gtest.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "support/Corpus.h"

namespace {

struct Sample {
    const char* file;
    uint32_t type;
    uint64_t size;    // the length the validator must find in the whole file
    bool skip;        // skipFileSize
    uint64_t cut;     // where the short copy ends
    uint64_t cutSize; // what the validator reports for the short copy followed by zeros
};

// The short-copy sizes follow each type's rule: JPEG falls back to its estimate in sectors
// (scan-data sector + width x height x 3 / 2 / 512), PNG ends at the end of the chunk the cut
// falls in, BMP, ICNS and MRW keep the size in their header, GIF ends at the first zero where a
// block should begin (its last sub-block chain ends in the zeros).
// The MRW sample is a reduced file: its header describes a 3272 x 2456 x 12-bit sensor.
const Sample kSamples[] = {
    {"jpg/j08_320_small.jpg", SigTypeJPEG, 6641, true, 4000, 225 * 512},
    {"jpg/j07_800_gray.jpg", SigTypeJPEG, 26282, true, 15000, 1406 * 512},
    {"png/p02_palette.png", SigTypePNG, 373268, true, 200000, 229571},
    {"png/p05_icon_alpha.png", SigTypePNG, 509, true, 300, 497},
    {"gif/g02_small.gif", SigTypeGIF, 91110, true, 50000, 50234},
    {"gif/g06_tiny.gif", SigTypeGIF, 178, true, 100, 177},
    {"bmp/b01_640_24bit.bmp", SigTypeBMP, 921654, false, 10000, 921654},
    {"bmp/b06_mono.bmp", SigTypeBMP, 2862, false, 1000, 2862},
    {"icns/i01_16-128.icns", SigTypeICNS, 80311, true, 40000, 80311},
    {"icns/i03_flat.icns", SigTypeICNS, 29294, true, 9000, 29294},
    {"mrw/et_Minolta.mrw", SigTypeMRW, 2572 + (3272ull * 2456 * 12 + 7) / 8 + 8, false, 1000,
     2572 + (3272ull * 2456 * 12 + 7) / 8 + 8},
};

class ImageValidators : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available())
            GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    }
    std::vector<uint8_t> sample(const Sample& s) {
        auto path = corpus::carveSample(s.file);
        EXPECT_FALSE(path.empty()) << s.file;
        return path.empty() ? std::vector<uint8_t>{} : readAll(path);
    }
    TestApp app;
    TempDir dir;
};

// Every sample inside a partition whose data area starts 32 sectors in: the validator gets
// the block counted from the data start and must find the file there.
TEST_F(ImageValidators, FindEachSampleAtItsOffsetWithItsLength) {
    constexpr uint64_t kPartition = 64, kDataStart = 32;
    std::vector<std::vector<uint8_t>> files;
    uint64_t need = kPartition + kDataStart + 16;
    for (const Sample& s : kSamples) {
        files.push_back(sample(s));
        need += files.back().size() / 512 + 3;
    }
    TestImage image(need, 1);
    std::vector<std::pair<const Sample*, uint64_t>> placed;
    uint64_t sector = kPartition + kDataStart + 7;
    for (size_t i = 0; i < files.size(); ++i) {
        image.place(sector, files[i]);
        placed.push_back({&kSamples[i], sector});
        sector += files[i].size() / 512 + 3;
    }
    auto media = image.open(dir / "disk.img");
    ValidatorVolume v;
    v.media = media.get();
    v.numbering = {kPartition, kDataStart, 512};
    v.volumeSectors = v.numbering.dataBlocksOfVolume(image.sectors() - kPartition);
    SigValidator validator(v);

    for (const auto& [s, at] : placed) {
        Sig sig;
        sig.setTypeOfFile(s->type);
        sig.setDefaultSize(20);
        const uint64_t block = at - kPartition - kDataStart;
        ASSERT_TRUE(validator.runCheckForSig(sig, 0, nullptr, block)) << s->file;
        EXPECT_EQ(sig.foundSize(), s->size) << s->file;
        EXPECT_EQ(sig.skipFileSize(), s->skip) << s->file;
        EXPECT_EQ(sig.skipSize(), s->skip ? s->size / 512 : 0) << s->file;
    }
}

TEST_F(ImageValidators, ShortCopiesFollowedByZerosGetTheirFallbackSizes) {
    for (const Sample& s : kSamples) {
        auto bytes = sample(s);
        ASSERT_LT(s.cut, bytes.size()) << s.file;
        bytes.resize(s.cut);
        TestImage image(8192, 2);
        constexpr uint64_t kAt = 100;
        image.place(kAt, bytes);
        image.zero(kAt * 512 + s.cut, image.bytes.size());
        auto media = image.open(dir / "short.img");
        SigValidator validator(wholeImage(media.get()));

        Sig sig;
        sig.setTypeOfFile(s.type);
        ASSERT_TRUE(validator.runCheckForSig(sig, 0, nullptr, kAt)) << s.file;
        EXPECT_EQ(sig.foundSize(), s.cutSize) << s.file;
        if (s.type == SigTypeJPEG || s.type == SigTypeGIF) {
            EXPECT_FALSE(sig.skipFileSize()) << s.file;
        }
        if (s.type == SigTypeGIF) {
            // A claim: what lies past the last image's descriptor is not confirmed.
            EXPECT_TRUE(validator.endClaimed()) << s.file;
            EXPECT_LT(validator.confirmedBytes(), s.cut) << s.file;

            // Erased flash (all ones) reads as a chain of full sub-blocks: the size budget ends it.
            image.bytes.assign(image.bytes.size(), 0xFF);
            image.place(kAt, bytes);
            auto erased = image.open(dir / "erased.img");
            SigValidator overErased(wholeImage(erased.get()));
            Sig budgeted;
            budgeted.setTypeOfFile(SigTypeGIF);
            budgeted.setDefaultSize(1);
            ASSERT_TRUE(overErased.checkGIFFileAtBlock(kAt, budgeted));
            EXPECT_EQ(budgeted.foundSize(), 1048576u) << s.file;
            EXPECT_TRUE(overErased.endClaimed()) << s.file;
        }
    }
}

// An icon file's elements that lead to its stated length make it the file's end; the bytes
// they jumped (each element's image) are vouched for by nothing from their first sector start
// on. Elements that end short of the stated length, or run past it, leave it a claim.
TEST_F(ImageValidators, IconElementsWalkedToTheStatedLength) {
    auto icns = sample(kSamples[8]);
    ASSERT_FALSE(icns.empty());
    auto shortIcns = icns;
    storeBE32(shortIcns.data() + 4, static_cast<uint32_t>(icns.size() + 8));
    auto longIcns = icns;
    storeBE32(longIcns.data() + 4, static_cast<uint32_t>(icns.size() - 8));
    auto notAnElement = icns;
    notAnElement[790] = 0x01; // the second element's type
    struct Case {
        const char* what;
        const std::vector<uint8_t>& file;
        bool found;
    } const cases[] = {
        {"icon file", icns, true},
        {"elements that end short", shortIcns, false},
        {"elements that run past the length", longIcns, false},
        {"an element type that is not text", notAnElement, false},
    };
    for (const Case& c : cases) {
        TestImage image(1024, 5);
        image.place(100, c.file);
        image.zero(100 * 512 + c.file.size(), image.bytes.size());
        auto media = image.open(dir / "walked.img");
        SigValidator validator(wholeImage(media.get()));
        Sig sig;
        sig.setTypeOfFile(SigTypeICNS);
        ASSERT_TRUE(validator.runCheckForSig(sig, 0, nullptr, 100)) << c.what;
        EXPECT_EQ(sig.foundSize(), loadBE32(c.file.data() + 4)) << c.what;
        const bool found = !validator.endClaimed();
        EXPECT_EQ(found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(validator.vouchedBytes(), 512u) << c.what;
            EXPECT_EQ(sig.skipSize(), sig.foundSize() / 512) << c.what;
            EXPECT_TRUE(sig.skipFileSize()) << c.what;
        }
    }
}

TEST_F(ImageValidators, JpegFallbackStopsOneSectorBeforeTheVolumeEnd) {
    const Sample& s = kSamples[0];
    auto bytes = sample(s);
    bytes.resize(s.cut);
    TestImage image(400, 3, false);
    constexpr uint64_t kAt = 250; // 250 + 225 sectors would pass the end at 400
    image.place(kAt, bytes);
    auto media = image.open(dir / "end.img");
    SigValidator validator(wholeImage(media.get()));
    Sig sig;
    ASSERT_TRUE(validator.checkJPGFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), (400u - 1 - kAt) * 512);
    EXPECT_FALSE(sig.skipFileSize());
}

TEST_F(ImageValidators, FourKilobyteSectors) {
    for (const Sample& s : {kSamples[0], kSamples[2], kSamples[4]}) {
        auto bytes = sample(s);
        TestImage image(256, 4, true, 4096);
        image.place(9, bytes);
        auto media = image.open(dir / "4k.img");
        SigValidator validator(wholeImage(media.get()));
        Sig sig;
        sig.setTypeOfFile(s.type);
        ASSERT_TRUE(validator.runCheckForSig(sig, 0, nullptr, 9)) << s.file;
        EXPECT_EQ(sig.foundSize(), s.size) << s.file;
        EXPECT_EQ(sig.skipSize(), s.size / 4096) << s.file;
    }
}

} // namespace
