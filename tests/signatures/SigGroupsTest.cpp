/*
 * Tests how signatures are gathered into groups by header offset and length, how a sector is
 * screened against those groups, and how screening and validation together recover the files laid
 * into random bytes. The first tests fill a SigGroups by hand through `node`. The last two take
 * the picture signatures of the built Sig_FR.dat and call `carve` with the groups, a validator
 * that reads the opened image, and the same bytes in memory, so the image is laid out before it is
 * opened.
 */
#include <gtest/gtest.h>

#include "Carve.h"
#include "TestImage.h"
#include "signatures/SigGroups.h"
#include "signatures/SignatureFile.h"
#include "support/Corpus.h"

namespace {

// The header length follows from the vector's size. The node keeps its own copy of the signature,
// so the local one may go out of scope.
std::shared_ptr<SigNode> node(uint16_t offset, std::vector<uint8_t> header, const std::string& ext,
                              uint32_t type = SigTypeCustom) {
    Sig s;
    s.setOffset(offset);
    s.setHeaderBytes(header);
    s.setExtension(ext);
    s.setTypeOfFile(type);
    auto n = std::make_shared<SigNode>();
    n->setFileTypeSigNode(SigNodeFileType);
    n->setSig(s);
    return n;
}

// "c" joins group 0 although "b" stands between it and "a". Lookup keys hold the header with its
// first byte highest: 7, 8, 9, 10 becomes 0x0708090A. The key 0x0102 is only the start of the
// four-byte header of "a", so the two-byte group has no answer for it.
TEST(SigGroups, GroupByOffsetAndLengthInFirstOccurrenceOrder) {
    SigGroups groups;
    groups.populate({node(0, {1, 2, 3, 4}, "a"), node(0, {5, 6}, "b"), node(0, {7, 8, 9, 10}, "c")});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.group(0).headerLength, 4);
    EXPECT_EQ(groups.group(1).headerLength, 2);
    EXPECT_EQ(groups.lookup(0, 0x0708090A)->extension(), "c");
    EXPECT_EQ(groups.lookup(1, 0x0506)->extension(), "b");
    EXPECT_EQ(groups.lookup(1, 0x0102), nullptr);
}

TEST(SigGroups, SameHeaderTwiceKeepsTheFirstAndHangsTheSecondOnIt) {
    auto tiff = node(0, {'I', 'I', 0x2A, 0}, "tif", SigTypeTIFF);
    auto sony = node(0, {'I', 'I', 0x2A, 0}, "sr2", SigTypeSonyRAW);
    SigGroups groups;
    groups.populate({tiff, sony});
    ASSERT_EQ(groups.size(), 1u);
    Sig* stored = groups.lookup(0, 0x49492A00);
    ASSERT_EQ(stored, tiff->sig().get()) << "the group holds the chosen node's own signature";
    ASSERT_NE(stored->extraExts(), nullptr);
    ASSERT_EQ(stored->extraExts()->size(), 1u);
    EXPECT_EQ((*stored->extraExts())[0]->extension(), "sr2");
    EXPECT_EQ(sony->sig()->extraExts(), nullptr);
    groups.lookup(0, 0x49492A00);
    EXPECT_EQ(stored->extraExts()->size(), 1u) << "a lookup adds nothing";
}

TEST(SigGroups, ScreenReadsOnlyHeadersInsideTheSector) {
    SigGroups groups;
    // A user signature may sit at offset 1024: on 512-byte sectors it can never match.
    groups.populate({node(1024, {0xAB}, "x"), node(508, {1, 2, 3, 4}, "y"), node(510, {5, 6, 7, 8}, "z")});
    std::vector<uint8_t> sector(512, 0);
    // The header of "y" ends exactly with the sector: 508 + 4 = 512. That of "z" would end at 514
    // and must not be read.
    sector[508] = 1, sector[509] = 2, sector[510] = 3, sector[511] = 4;
    auto m = groups.screen(sector);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sig->extension(), "y");
    // The second argument is the group to start from, so screening can go on behind an earlier
    // hit.
    EXPECT_FALSE(groups.screen(sector, m->group + 1));
    std::vector<uint8_t> big(2048, 0xAB);
    ASSERT_TRUE(groups.screen(big));
    EXPECT_EQ(groups.screen(big)->sig->extension(), "x");
}

// Keeps the order of the signature file, not that of the type list, since the types form the
// innermost loop.
SigNode::List imageSignatures() {
    SigNode::List chosen;
    auto tree = loadSignatureFile(std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app" /
                                  "Contents" / "Resources" / "Sig_FR.dat");
    EXPECT_TRUE(tree);
    if (tree)
        for (const auto& c : *tree)
            for (const auto& n : *c->children())
                for (uint32_t t : {SigTypeJPEG, SigTypePNG, SigTypeGIF, SigTypeBMP, SigTypeICNS, SigTypeMRW})
                    if (n->sig()->typeOfFile() == t)
                        chosen.push_back(n);
    return chosen;
}

TEST(SigGroups, RandomBytesGiveNoHit) {
    TestApp app;
    TempDir dir;
    TestImage image(16384, 42);
    auto media = image.open(dir / "random.img");
    SigValidator validator(wholeImage(media.get()));
    SigGroups groups;
    groups.populate(imageSignatures());
    ASSERT_EQ(groups.size(), 4u); // (0,2) (0,3) (0,4) (0,8)
    EXPECT_TRUE(carve(groups, validator, image.bytes).empty());
}

TEST(SigGroups, ScreeningFindsEverySampleInRandomBytes) {
    if (!corpus::available())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    TestApp app;
    TempDir dir;
    const char* files[] = {"jpg/j08_320_small.jpg", "png/p05_icon_alpha.png", "gif/g02_small.gif",
                           "icns/i03_flat.icns",    "jpg/j07_800_gray.jpg",   "gif/g06_tiny.gif"};
    TestImage image(4096, 7);
    std::vector<Hit> placed;
    uint64_t at = 33;
    for (const char* f : files) {
        auto bytes = readAll(corpus::carveSample(f));
        ASSERT_FALSE(bytes.empty()) << f;
        image.place(at, bytes);
        placed.push_back({at, bytes.size(), std::filesystem::path(f).extension().string().substr(1)});
        // Leaves at least four random sectors between samples: 1300 bytes at sector 33 fill
        // sectors 33 to 35, and the next sample starts at 33 + 2 + 5 = 40.
        at += bytes.size() / 512 + 5;
    }
    auto media = image.open(dir / "samples.img");
    SigValidator validator(wholeImage(media.get()));
    SigGroups groups;
    groups.populate(imageSignatures());
    const std::vector<Hit> hits = carve(groups, validator, image.bytes);
    // Must hold before the loop, which indexes both lists together. Samples were placed in
    // ascending sectors, so the hits are expected in that order too.
    ASSERT_EQ(hits.size(), placed.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].sector, placed[i].sector) << placed[i].ext;
        EXPECT_EQ(hits[i].size, placed[i].size) << placed[i].ext;
        EXPECT_EQ(hits[i].ext, placed[i].ext);
    }
}

} // namespace
