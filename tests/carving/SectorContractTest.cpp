/*
 * Checks that whole sample files lying in the free clusters of FAT32, exFAT and HFS+ volumes can
 * be carved and read back byte for byte. Each test builds a volume image, gets the samples into
 * its free space, runs two carving drivers over it in turn, and hands the run to readBack, which
 * reports the samples recovered. The FAT32 and exFAT tests need outside formatting tools and skip
 * when the first call to one fails.
 */
#include <cstring>

#include "carving/CarvingFixture.h"
#include "support/ExternalTool.h"
#include "support/HFSPlusImageBuilder.h"

namespace {

using namespace carvetest;

// The order matters: the HFS+ test picks samples by index, 0 and 2 for free blocks and 1 for
// blocks in use.
const char* const kSamples[] = {"jpg/j07_800_gray.jpg", "png/p02_palette.png", "gif/g02_small.gif",
                                "bmp/b06_mono.bmp"};

struct Sample {
    std::string file;
    std::vector<uint8_t> bytes;
};

// A missing sample is left out, not reported here; SetUp sees the shorter list and skips the test.
std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (const char* f : kSamples) {
        const auto p = corpus::carveSample(f);
        if (!p.empty())
            out.push_back({f, readBytes(p)});
    }
    return out;
}

// The samples whose bytes lead a carved file, read back through its extents.
std::set<std::string> readBack(const DriverRun& run, const std::vector<Sample>& want) {
    // A set, so a sample found in several carved files counts once and the size can be compared
    // with want's.
    std::set<std::string> got;
    for (const auto& [start, node] : run.files()) {
        const auto bytes = recovered::readFile(*run.v, node);
        if (!bytes)
            continue;
        // Only the leading bytes have to match, since a carved file may run on past the sample's
        // end.
        for (const Sample& s : want)
            if (bytes->size() >= s.bytes.size() && std::equal(s.bytes.begin(), s.bytes.end(), bytes->begin()))
                got.insert(s.file);
    }
    return got;
}

// A disk with the volume image at sector 2048, as a partition would put it.
std::filesystem::path inPartition(const TempDir& dir, const std::filesystem::path& volume) {
    const auto disk = dir / "disk.img";
    std::vector<uint8_t> bytes(2048 * 512, 0);
    const auto v = readBytes(volume);
    bytes.insert(bytes.end(), v.begin(), v.end());
    writeFile(disk, bytes);
    return disk;
}

class SectorContract : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the bodies can index want_ without checking
    // its size.
    void SetUp() override {
        want_ = samples();
        if (want_.size() != std::size(kSamples))
            GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    }
    TempDir dir;
    std::vector<Sample> want_;
};

TEST_F(SectorContract, FilesCarvedFromTheFreeClustersOfAReformattedFat32VolumeReadBack) {
    const auto vol = dir / "fat.img";
    if (!runTool({"mkfs.fat", "-F", "32", "-s", "1", "-i", "12345678", "-C", vol.string(), "65536"}))
        GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
    for (const Sample& s : want_) {
        const auto p = dir / std::filesystem::path(s.file).filename();
        writeFile(p, s.bytes);
        if (!runTool({"mcopy", "-i", vol.string(), p.string(), "::/"}))
            GTEST_SKIP() << "mcopy (mtools) is not installed";
    }
    // The second format, without -C, works on the existing image: it empties the FAT and root
    // directory, while the copied files' data stay in clusters now free.
    ASSERT_TRUE(runTool({"mkfs.fat", "-F", "32", "-s", "1", "-i", "12345678", vol.string()}));
    const auto disk = inPartition(dir, vol);
    const uint64_t size = std::filesystem::file_size(vol);
    for (CarvingDriver d : {CarvingDriver::signatureSearchOnFreeSpaceOnFATVolumeStartAt,
                            CarvingDriver::signatureSearchFATStartAt}) {
        SCOPED_TRACE(std::string(carvingDriverName(d)));
        DriverRun run(disk::partitionDict(disk, 512, 2048 * 512, size, "FAT", "FAT32"));
        ASSERT_TRUE(run.v);
        const auto t = run.run(d, signatures(d == CarvingDriver::signatureSearchFATStartAt ? "Sig_FR" : "Sig_AL"));
        // Clusters 2 on, and no more than the table describes.
        EXPECT_EQ(t.firstUnit, 2u);
        // With one sector per cluster and numbering from 2, the 64 MiB volume has 131072 sectors,
        // so the end is at most 131074; the next check wants it above 117964, as the FATs and
        // reserved sectors take only a small share.
        EXPECT_LE(t.endUnit, size / 512 + 2);
        EXPECT_GT(t.endUnit, size / 512 * 9 / 10);
        const auto got = readBack(run, want_);
        EXPECT_EQ(got.size(), want_.size()) << "read back: " << got.size();
    }
}

TEST_F(SectorContract, FilesInTheFreeClustersOfAReformattedExFatVolumeReadBack) {
    const auto vol = dir / "exfat.img";
    writeFile(vol, std::vector<uint8_t>(64u << 20, 0));
    if (!runTool({"mkfs.exfat", vol.string()}))
        GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
    auto bytes = readBytes(vol);
    uint32_t heap = 0;
    // In the exFAT boot sector, offset 88 holds the cluster heap's start in sectors and byte 109
    // the sectors per cluster as a power of two.
    std::memcpy(&heap, bytes.data() + 88, 4);
    const uint32_t spc = 1u << bytes[109];
    // Straight into clusters far past the metadata, as a deleted file leaves them.
    uint64_t sector = heap + 200ull * spc;
    for (const Sample& s : want_) {
        std::copy(s.bytes.begin(), s.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(sector * 512));
        // Whole clusters, so each sample begins at a cluster start with at least two untouched
        // clusters after the one before: at 8 sectors per cluster, 10000 bytes fill 3 clusters and
        // the step is 5.
        sector += (s.bytes.size() / 512 / spc + 3) * spc;
    }
    writeFile(vol, bytes);
    ASSERT_TRUE(runTool({"mkfs.exfat", vol.string()}));
    const auto disk = inPartition(dir, vol);
    for (CarvingDriver d : {CarvingDriver::signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt,
                            CarvingDriver::signatureSearchExFATStartAt}) {
        SCOPED_TRACE(std::string(carvingDriverName(d)));
        DriverRun run(disk::partitionDict(disk, 512, 2048 * 512, bytes.size(), "EXFAT",
                                          "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
        ASSERT_TRUE(run.v);
        run.run(d, signatures(d == CarvingDriver::signatureSearchExFATStartAt ? "Sig_FR" : "Sig_AL"));
        EXPECT_EQ(readBack(run, want_).size(), want_.size());
    }
}

TEST_F(SectorContract, HfsPlusFreeBlocksAreCarvedAndBlocksInUseAreNot) {
    // 4 KiB blocks; the bitmap in block 1 marks blocks 0 to 15 in use.
    hfsfixture::Volume hfs(4096, 2048);
    hfsfixture::Bytes bitmap(4096, 0);
    bitmap[0] = bitmap[1] = 0xFF;
    hfs.put(1, bitmap);
    hfs.put(8, want_[1].bytes);  // in use: not carved
    hfs.put(40, want_[0].bytes); // free
    hfs.put(400, want_[2].bytes);
    // Logical size, total blocks, then the first extent's start block and block count; this is how
    // the volume header leads to the bitmap put in block 1.
    hfsfixture::putBE64(hfs.header, 112, 4096); // the allocation file: one block at block 1
    hfsfixture::putBE32(hfs.header, 124, 1);
    hfsfixture::putBE32(hfs.header, 128, 1);
    hfsfixture::putBE32(hfs.header, 132, 1);
    hfs.finish();
    const auto vol = dir / "hfs.img";
    hfs.write(vol);
    for (CarvingDriver d : {CarvingDriver::signatureSearchOnFreeSpaceOnlyStartAt,
                            CarvingDriver::signatureSearchStartAt}) {
        SCOPED_TRACE(std::string(carvingDriverName(d)));
        DriverRun run(disk::partitionDict(vol, 512, 0, hfs.sizeInBytes(), "HFS", "Apple_HFS"));
        ASSERT_TRUE(run.v);
        run.v->fillVIB();
        // Counted in sectors: 4096 / 512 = 8.
        ASSERT_EQ(run.v->blockSize(), 8);
        run.run(d, signatures(d == CarvingDriver::signatureSearchStartAt ? "Sig_FR" : "Sig_AL"));
        const auto got = readBack(run, want_);
        EXPECT_TRUE(got.count(want_[0].file));
        EXPECT_TRUE(got.count(want_[2].file));
        EXPECT_FALSE(got.count(want_[1].file));
    }
}

} // namespace
