#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "results/ExtentReader.h"
#include "results/PreviewText.h"
#include "tree/NewDir.h"
#include "tree/TreeCleanup.h"

namespace {

constexpr uint32_t kBps = 512;

// A patterned device: every byte tells the sector it lies in and its place there. Reads are
// recorded, so a test can see where the walk read.
struct PatternDevice {
    uint64_t sectors = 100000;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    bool failAll = false;

    static uint8_t byteAt(uint64_t sector, uint32_t i) { return static_cast<uint8_t>(sector * 7 + i); }

    ExtentReader::ReadSectors reader() {
        return [this](uint64_t sector, uint32_t count, uint8_t* buffer) {
            reads.emplace_back(sector, count);
            if (failAll || sector > sectors || count > sectors - sector)
                return false;
            for (uint32_t s = 0; s < count; ++s)
                for (uint32_t i = 0; i < kBps; ++i)
                    buffer[s * kBps + i] = byteAt(sector + s, i);
            return true;
        };
    }
    // What a file of these device sectors holds, from `skip` bytes into the first, size bytes.
    static std::vector<uint8_t> expected(const std::vector<uint64_t>& sectorList, uint64_t size,
                                         uint32_t skip = 0) {
        std::vector<uint8_t> out;
        for (uint64_t s : sectorList)
            for (uint32_t i = 0; i < kBps; ++i)
                out.push_back(byteAt(s, i));
        out.erase(out.begin(), out.begin() + skip);
        out.resize(size);
        return out;
    }
};

struct File {
    NewDir* node = newNDir();
    File(uint64_t size, uint16_t spb, uint64_t startSectorOffset = 0) {
        node->fileType = kFileType;
        node->fileSize = size;
        node->sectorsPerBlock = spb;
        node->startSectorOffset = startSectorOffset;
    }
    ~File() { TreeViewingOps::freeNDir(&node); }
    File& extent(uint64_t start, uint32_t count) {
        TreeBuildingOps::addDataExtStartBlock(start, count, node);
        return *this;
    }
};

std::vector<uint64_t> range(uint64_t first, uint64_t count) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

const std::function<bool()> kNever = [] { return false; };

TEST(ExtentReader, ReadsGroupsOfEightBlocksAndCutsToTheSize) {
    PatternDevice dev;
    ExtentReader r({kBps, 100, false}, dev.reader());
    // 1,000 bytes in one 64-block extent of one sector: two blocks, the last cut to 488 bytes.
    File f(1000, 1, 20);
    f.extent(5, 64);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    EXPECT_EQ(out, PatternDevice::expected(range(125, 2), 1000));
    ASSERT_EQ(dev.reads.size(), 1u);
    EXPECT_EQ(dev.reads[0], std::make_pair(uint64_t{125}, 2u));
}

TEST(ExtentReader, WalksEveryExtentInOrderAndPassesOverEmptyOnes) {
    PatternDevice dev;
    ExtentReader r({kBps, 0, false}, dev.reader());
    // spb 2: extent A 9 blocks (a group of 8, then 1), an empty extent, extent B 3 blocks; the
    // extents hold 2 blocks more than the size (preallocated), which must not be read.
    const uint64_t size = (9 + 1) * 2 * kBps + 100;
    File f(size, 2);
    f.extent(10, 9).extent(500, 0).extent(40, 3);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    std::vector<uint64_t> sectors = range(20, 18);
    for (uint64_t s : range(80, 4))
        sectors.push_back(s);
    EXPECT_EQ(out, PatternDevice::expected(sectors, size));
    const std::vector<std::pair<uint64_t, uint32_t>> reads{{20, 16}, {36, 2}, {80, 4}};
    EXPECT_EQ(dev.reads, reads);
}

TEST(ExtentReader, ApfsExtentsAreDeviceSectors) {
    PatternDevice dev;
    ExtentReader r({kBps, 999, true}, dev.reader());
    File f(3 * kBps - 10, 0, 12345); // spb 0 and an offset, both ignored on APFS
    f.extent(300, 3);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    EXPECT_EQ(out, PatternDevice::expected(range(300, 3), 3 * kBps - 10));
    std::vector<uint8_t> block;
    EXPECT_EQ(r.readFirstBlock(*f.node, block), ExtentReader::Result::Done);
    EXPECT_EQ(block, PatternDevice::expected({300}, kBps));
}

TEST(ExtentReader, CarvedPreviewStartsInsideItsFirstSector) {
    PatternDevice dev;
    ExtentReader r({kBps, 0, false}, dev.reader());
    File f(600, 1);
    f.node->firstSectorByteOffset = 100;
    f.extent(7, 2);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    EXPECT_EQ(out, PatternDevice::expected(range(7, 2), 600, 100));
}

TEST(ExtentReader, RefusesWhatCannotBeReadRight) {
    PatternDevice dev;
    ExtentReader r({kBps, 0, false}, dev.reader());
    std::vector<uint8_t> out;
    File noSectors(100, 0); // a block of no sectors outside APFS
    noSectors.extent(1, 1);
    EXPECT_EQ(r.readInto(*noSectors.node, 50'000'000, kNever, out), ExtentReader::Result::Refused);
    EXPECT_EQ(r.readFirstBlock(*noSectors.node, out), ExtentReader::Result::Refused);
    File big(40'000'000, 60000); // one group of 8 blocks would be far above the limit
    big.extent(0, 8);
    EXPECT_EQ(r.readInto(*big.node, 50'000'000, kNever, out), ExtentReader::Result::Refused);
    File wraps(1000, 0xFFFF, UINT64_MAX - 10);
    wraps.extent(UINT64_MAX / 2, 1);
    EXPECT_EQ(r.readInto(*wraps.node, 50'000'000, kNever, out), ExtentReader::Result::ReadFailed);
    File offsetPastSector(100, 1);
    offsetPastSector.node->firstSectorByteOffset = kBps;
    offsetPastSector.extent(1, 1);
    EXPECT_EQ(r.readInto(*offsetPastSector.node, 50'000'000, kNever, out), ExtentReader::Result::Refused);
    EXPECT_TRUE(dev.reads.empty());
}

TEST(ExtentReader, ASizeNearTheTopOfItsRangeReadsWhatTheExtentsHold) {
    PatternDevice dev;
    ExtentReader r({kBps, 0, false}, dev.reader());
    File f(UINT64_MAX - 3, 2);
    f.node->firstSectorByteOffset = kBps - 1;
    f.extent(10, 3);
    std::vector<uint8_t> out;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    EXPECT_EQ(out, PatternDevice::expected(range(20, 6), 6 * kBps - (kBps - 1), kBps - 1));
}

TEST(ExtentReader, StopsOnAbortOnAFailedReadAndAtTheLimit) {
    PatternDevice dev;
    ExtentReader r({kBps, 0, false}, dev.reader());
    File f(40 * kBps, 1);
    f.extent(0, 40);
    std::vector<uint8_t> out;
    int reads = 0;
    EXPECT_EQ(r.readInto(
                  *f.node, 50'000'000, [&] { return ++reads > 3; }, out),
              ExtentReader::Result::Aborted);
    EXPECT_LT(dev.reads.size(), 5u);
    // Holding the limit ends loading with what is held.
    EXPECT_EQ(r.readInto(*f.node, 20 * kBps, kNever, out), ExtentReader::Result::Done);
    EXPECT_EQ(out.size(), 16u * kBps);
    dev.failAll = true;
    EXPECT_EQ(r.readInto(*f.node, 50'000'000, kNever, out), ExtentReader::Result::ReadFailed);
    File none(100, 1);
    dev.failAll = false;
    EXPECT_EQ(r.readInto(*none.node, 50'000'000, kNever, out), ExtentReader::Result::Done);
    EXPECT_TRUE(out.empty());
}

TEST(PreviewText, ShowsPrintableBytesUpToTheSizeAndBeforeTheLastByte) {
    std::vector<uint8_t> block(4096, 'z');
    const std::string ten("ab\tc\0d\x1b" "fgh", 10);
    std::copy(ten.begin(), ten.begin() + 10, block.begin());
    EXPECT_EQ(printableText(block, 10), "ab\tc.d.fgh");
    EXPECT_EQ(printableText(block, 100000).size(), 4095u);
    block[0] = 127;
    block[1] = 200;
    block[2] = 0x1f;
    EXPECT_EQ(printableText(block, 3), "..."); // 127 and above are not printable
    EXPECT_EQ(printableText({}, 10), "");
    EXPECT_EQ(printableText(block, 0), "");
    // Lines stay lines, whichever way they end.
    const std::string lines("one\r\ntwo\rthree\nfour\r", 20);
    std::vector<uint8_t> text(lines.begin(), lines.end());
    text.push_back(0);
    EXPECT_EQ(printableText(text, 20), "one\ntwo\nthree\nfour\n");
}

} // namespace
