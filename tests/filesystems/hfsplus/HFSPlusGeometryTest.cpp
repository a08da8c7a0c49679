/*
 * Checks how the header step finds an HFS+ volume and what it records about it: the start sector
 * and the sectors per block. The header may be the primary, the alternate near the end, one at a
 * sector already known, or one inside an HFS wrapper, and unusable block sizes must be refused.
 * Each case writes its image to a file, opens it as a DMedia with a chosen sector size and runs a
 * short-lived pass on it; the results are read from the DMedia after that pass is gone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "HFSPlusPassFixture.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "support/Corpus.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/TestApp.h"

namespace {

using hfsfixture::Bytes;

// A file that cannot be opened gives an empty vector, not an error.
Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The pass's header step for a partition at base of sizeInSect sectors.
bool initializeVIB(DMedia& m, uint64_t base, uint64_t sizeInSect, uint64_t vibAtSector) {
    HFSPlusPassFixture f(m, base, sizeInSect, vibAtSector);
    return f.pass->initializeVIB();
}

void fillVIB(DMedia& m) {
    HFSPlusPassFixture f(m);
    f.pass->fillVIB();
}

class VolumeLocator : public ::testing::Test {
protected:
    std::unique_ptr<DMedia> media(const Bytes& image, int bps = 512) {
        // Numbered names keep the images of one test apart, as several media can be open at once.
        const auto path = dir / ("v" + std::to_string(count++) + ".img");
        writeFile(path, image);
        Value d = Value::dictionary();
        d.set(keys::kPath, path.string());
        d.set(keys::kSize, static_cast<uint64_t>(image.size()));
        d.set(keys::kPreferredBlockSize, bps);
        return DMedia::initWithDictionary(d);
    }
    // The image placed behind `before` bytes of something else.
    static Bytes at(size_t before, const Bytes& image) {
        Bytes out(before, 0xA5);
        out.insert(out.end(), image.begin(), image.end());
        return out;
    }
    TestApp app;
    TempDir dir;
    int count = 0;
};

TEST_F(VolumeLocator, PlainVolumeOnSmallAndLargeSectorsAndInsideAPartition) {
    VEMLO_CORPUS_IMAGE(path, "hfsplus");
    const Bytes image = readAll(path);
    struct Case {
        int bps;
        size_t before;
        int32_t sectorsPerBlock;
    };
    for (Case c : {Case{512, 0, 8}, Case{4096, 0, 1}, Case{512, 1 << 20, 8}, Case{4096, 1 << 20, 1}}) {
        auto m = media(at(c.before, image), c.bps);
        // The start is counted in the medium's own sectors: 1 MiB is sector 2048 at 512 bytes but
        // 256 at 4096. A 4096-byte block likewise takes 8 sectors or 1.
        const uint64_t base = c.before / c.bps;
        ASSERT_TRUE(initializeVIB(*m, base, image.size() / c.bps, 0))
            << c.bps << " " << c.before;
        EXPECT_EQ(m->HPlusVolStart, base);
        EXPECT_EQ(m->blockSize(), c.sectorsPerBlock);
        EXPECT_EQ(m->vib.signature, kHFSPlusSigWord);
        EXPECT_EQ(m->vib.blockSize, 4096u);
    }
}

TEST_F(VolumeLocator, ZeroedPrimaryHeaderIsFoundThroughTheAlternate) {
    VEMLO_CORPUS_IMAGE(path, "hfsplus_nohdr");
    const Bytes image = readAll(path);
    for (size_t before : {size_t{0}, size_t{1} << 20}) {
        auto m = media(at(before, image));
        ASSERT_TRUE(initializeVIB(*m, before / 512, image.size() / 512, 0));
        // The start of the volume is expected here, not the place near its end where the alternate
        // header was found.
        EXPECT_EQ(m->HPlusVolStart, before / 512);
        EXPECT_EQ(m->blockSize(), 8);
        // A header sector the lost-volume scan found is used directly.
        auto known = media(at(before, image));
        // The alternate header lies 1024 bytes before the end of the volume. Its sector is given
        // from the start of the medium, so `before` is included.
        ASSERT_TRUE(initializeVIB(*known, before / 512, image.size() / 512,
                                                        (before + image.size() - 1024) / 512));
        EXPECT_EQ(known->HPlusVolStart, before / 512);
    }
}

// An HFS wrapper: a master directory block whose embedded volume starts at 512-byte unit 2
// plus 10 blocks of 4096 bytes, i.e. at sector 82.
Bytes wrapped(const Bytes& embedded, uint16_t embeddedSignature) {
    // 82 sectors are the 2 units before the first block plus 10 blocks of 8 sectors. The embedded
    // volume is appended right behind them, so this size must agree with the values written at 28,
    // 20 and 126.
    Bytes image(82 * 512, 0);
    Bytes mdb(162, 0);
    hfsfixture::putBE16(mdb, 0, kHFSSigWord);
    hfsfixture::putBE32(mdb, 20, 4096);
    hfsfixture::putBE16(mdb, 28, 2);
    hfsfixture::putBE16(mdb, 124, embeddedSignature);
    hfsfixture::putBE16(mdb, 126, 10);
    hfsfixture::putBE16(mdb, 128, static_cast<uint16_t>(embedded.size() / 4096));
    // Byte 1024 is also where a plain HFS+ volume keeps its header, so the signature there decides
    // how the sector is read.
    std::copy(mdb.begin(), mdb.end(), image.begin() + 1024);
    image.insert(image.end(), embedded.begin(), embedded.end());
    return image;
}

TEST_F(VolumeLocator, WrapperLeadsToTheEmbeddedVolumeOrItsAlternate) {
    VEMLO_CORPUS_IMAGE(path, "hfsplus");
    VEMLO_CORPUS_IMAGE(nohdrPath, "hfsplus_nohdr");
    for (const Bytes& embedded : {readAll(path), readAll(nohdrPath)}) {
        const Bytes image = wrapped(embedded, kHFSPlusSigWord);
        auto m = media(image);
        ASSERT_TRUE(initializeVIB(*m, 0, image.size() / 512, 0));
        EXPECT_EQ(m->HPlusVolStart, 82u);
        EXPECT_EQ(m->blockSize(), 8);
        EXPECT_EQ(m->mdb.drSigWord, kHFSSigWord);

        auto mounted = media(image);
        fillVIB(*mounted);
        EXPECT_EQ(mounted->HPlusVolStart, 82u);
    }
    // The bytes at sector 82 are still a complete HFS+ volume; without the HFS+ signature in the
    // wrapper's embedded field it must not be used.
    for (uint16_t sig : {kHFSSigWord, uint16_t{0}}) {
        auto m = media(wrapped(readAll(path), sig));
        EXPECT_FALSE(initializeVIB(*m, 0, m->sizeInSect(), 0));
    }
}

TEST_F(VolumeLocator, HeaderWithoutUsableBlockSizeIsRefused) {
    // Not a power of two, below a sector, or more sectors per block than a node's
    // sectorsPerBlock field holds (65,536 of 512 bytes): its files would read other blocks.
    for (uint32_t blockBytes : {0u, 256u, 3000u, 1u << 25, 1u << 30, 1u << 31}) {
        // The image itself is built with 512-byte blocks and only the header field is changed, so
        // a refusal comes from that value alone.
        hfsfixture::Volume v(512, 16);
        hfsfixture::putBE32(v.header, 40, blockBytes);
        v.finish();
        auto m = media(v.bytes());
        EXPECT_FALSE(initializeVIB(*m, 0, m->sizeInSect(), 0)) << blockBytes;
        EXPECT_EQ(m->blockSize(), 0);
    }
    // Blocks smaller than a sector cannot be addressed in sectors.
    hfsfixture::Volume v(512, 16);
    v.finish();
    auto m = media(v.bytes(), 4096);
    EXPECT_FALSE(initializeVIB(*m, 0, m->sizeInSect(), 0));
    // The largest block that fits: 32,768 sectors.
    hfsfixture::Volume largest(512, 16);
    hfsfixture::putBE32(largest.header, 40, 1u << 24);
    largest.finish();
    m = media(largest.bytes());
    EXPECT_TRUE(initializeVIB(*m, 0, m->sizeInSect(), 0));
    EXPECT_EQ(m->blockSize(), 32768);
}

} // namespace
