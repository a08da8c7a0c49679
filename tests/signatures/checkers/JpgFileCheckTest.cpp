#include <gtest/gtest.h>

#include <algorithm>

#include "CheckerImage.h"
#include "signatures/checkers/JpgFileCheck.h"

namespace {

// FF D8, an APP0 segment of length 16, a start-of-scan segment of length 8, then scan data
// of dataBytes bytes (0x11) before any end marker.
Bytes jfif(size_t dataBytes) {
    return Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).fill(14, 0x20).be16(0xFFDA).be16(8).fill(6, 0x30).fill(
        dataBytes, 0x11);
}

class Jpg : public ::testing::Test {
protected:
    // Lays file at sector 3 and sizes it; none when the header is refused.
    std::optional<uint64_t> size(const std::vector<uint8_t>& file, size_t imageBytes = 1 << 18) {
        CheckerImage image(std::max(imageBytes, 3 * 512 + file.size()));
        image.put(3 * 512, file);
        image.write(dir_ / "disk.img");
        JpgFileCheck check((dir_ / "disk.img").string(), state_);
        return askChecker(check, image, 3);
    }
    TempDir dir_;
    CarvingState state_;
};

TEST_F(Jpg, HeaderTest) {
    for (int b3 = 0; b3 < 256; ++b3) {
        const bool want = b3 == 0xC4 || b3 == 0xDB || b3 == 0xE0 || b3 == 0xE1 || b3 == 0xEE || b3 == 0xFE;
        const auto answer =
            size(Bytes().be16(0xFFD8).u8(0xFF).u8(static_cast<uint8_t>(b3)).be16(2).be16(0xFFD9));
        EXPECT_EQ(answer.has_value(), want) << b3;
    }
    EXPECT_FALSE(size(Bytes().be16(0xFFD9).be16(0xFFE0).be16(16)).has_value());
}

TEST_F(Jpg, SegmentsThenScanToTheEndMarker) {
    // EOI at 1,030: 1,032 + 512.
    EXPECT_EQ(size(jfif(1000).be16(0xFFD9)), 1544u);
    // Stuffed bytes and restart markers in the scan data are passed over.
    EXPECT_EQ(size(jfif(1000).be16(0xFF00).be16(0xFFD0).u8(0xFF).be16(0xFFD9)), 1032u + 5 + 512);
    // A length of 0 steps two bytes: FE 00 00, then a DB segment at 6.
    EXPECT_EQ(size(Bytes()
                       .be16(0xFFD8)
                       .be16(0xFFFE)
                       .be16(0)
                       .be16(0xFFDB)
                       .be16(4)
                       .fill(2)
                       .be16(0xFFDA)
                       .be16(2)
                       .fill(100, 0x11)
                       .be16(0xFFD9)),
              118u + 512);
    // An Exif segment holding a thumbnail: its end marker is stepped over with the segment.
    Bytes exif = Bytes().be16(0xFFD8).be16(0xFFE1).be16(2 + 10).be16(0xFFD8).fill(6, 0x40).be16(0xFFD9);
    const size_t head = exif.size();
    exif.be16(0xFFDA).be16(8).fill(6).fill(500, 0x11).be16(0xFFD9);
    EXPECT_EQ(size(exif), head + 2 + 8 + 500 + 2 + 512);
}

TEST_F(Jpg, EndMarkerSplitOverAWindow) {
    // FF at file offset 65,535 (the last byte of the first window), D9 at 65,536.
    Bytes file = jfif(65535 - 30);
    file.be16(0xFFD9);
    ASSERT_EQ(file.v[65535], 0xFF);
    EXPECT_EQ(size(file), 65537u + 512);
}

TEST_F(Jpg, BrokenChainStopAndNoEnd) {
    // No 0xFF where the marker after APP0 should be: the offset of that byte + 2.
    EXPECT_EQ(size(Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).fill(14, 0x20).be16(0x1234)), 22u);
    std::atomic<bool> stop{true};
    state_.stopFlag = &stop;
    EXPECT_EQ(size(jfif(1000).be16(0xFFD9)), 4u);
}

// No end marker within 25 MiB: 5 MiB, on a device that holds the whole search.
TEST_F(Jpg, NoEndMarkerIn25MiB) {
    SparseImage image;
    image.size = 30u << 20;
    image.blocks.push_back({0, jfif(4000)});
    ASSERT_TRUE(image.write(dir_ / "big.img"));
    JpgFileCheck check((dir_ / "big.img").string(), state_);
    EXPECT_EQ(check.fileSizeCalculation(image.candidate(), 0), 5242880u);
    // An end marker just inside 25 MiB is still found (by a checker of a new pass: one pass
    // does not search the same bytes twice).
    image.blocks.push_back({26214400 - 1, Bytes().be16(0xFFD9)});
    ASSERT_TRUE(image.write(dir_ / "big.img"));
    JpgFileCheck again((dir_ / "big.img").string(), state_);
    EXPECT_EQ(again.fileSizeCalculation(image.candidate(), 0), 26214401u + 512);
}

// A frame header of height x width before the scan.
Bytes framed(uint16_t height, uint16_t width) {
    return Bytes()
        .be16(0xFFD8)
        .be16(0xFFE1)
        .be16(16)
        .fill(14, 0x20)
        .be16(0xFFC0)
        .be16(17)
        .u8(8)
        .be16(height)
        .be16(width)
        .u8(3)
        .fill(9, 1)
        .be16(0xFFDA)
        .be16(8)
        .fill(6, 0x30)
        .fill(4000, 0x11);
}

// Past 25 MiB the end marker is searched as far as the image's size lets its data reach.
TEST_F(Jpg, BigJpegEndWithinWhatItsSizeReaches) {
    struct Case {
        const char* what;
        Bytes head;
        uint64_t eoi;
        bool found;
    };
    const Case cases[] = {
        {"100 megapixels, 35 MB", framed(8000, 12000), 35000000, true},
        {"8000 x 6000, 35 MB", framed(6000, 8000), 35000000, true},
        {"8000 x 6000, beyond the data it can hold", framed(6000, 8000), 60000000, false},
        {"no frame header", jfif(4000), 35000000, false},
    };
    for (const Case& c : cases) {
        SparseImage image;
        image.size = 64u << 20;
        image.blocks.push_back({0, c.head});
        image.blocks.push_back({c.eoi, Bytes().be16(0xFFD9)});
        ASSERT_TRUE(image.write(dir_ / "big.img"));
        JpgFileCheck check((dir_ / "big.img").string(), state_);
        EXPECT_EQ(check.fileSizeCalculation(image.candidate(), 0), c.found ? c.eoi + 2 + 512 : 5242880u) << c.what;
        EXPECT_EQ(check.endConfirmed(), c.found) << c.what;
    }
}

// JPEG headers inside another's scan data share its search: each answer is a fresh search's.
TEST_F(Jpg, HeadersInsideTheScanShareItsSearch) {
    CheckerImage image(1 << 20);
    image.randomise(0, image.bytes.size(), 4);
    std::replace(image.bytes.begin(), image.bytes.end(), uint8_t{0xFF}, uint8_t{0x00});
    const std::vector<uint64_t> sectors = {0, 40, 41, 42, 977, 1000, 1300, 1366};
    for (const uint64_t sector : sectors)
        image.put(sector * 512, jfif(10));
    image.put(40 * 512, framed(600, 800));
    // A long first segment: its scan starts after the header at 42 and its scan.
    image.put(41 * 512, Bytes().be16(0xFFD8).be16(0xFFE0).be16(2000).fill(1998, 0x20).be16(0xFFDA).be16(8));
    image.put(42 * 512, jfif(10));
    image.put(500000, Bytes().be16(0xFFD9));
    image.put(700000, Bytes().be16(0xFFD9));
    image.write(dir_ / "disk.img");
    JpgFileCheck shared((dir_ / "disk.img").string(), state_);
    for (const uint64_t sector : sectors) {
        JpgFileCheck fresh((dir_ / "disk.img").string(), state_);
        const auto want = askChecker(fresh, image, sector);
        ASSERT_TRUE(want.has_value()) << sector;
        EXPECT_EQ(askChecker(shared, image, sector), want) << sector;
        EXPECT_EQ(shared.endConfirmed(), fresh.endConfirmed()) << sector;
    }
    // The first ends at the first marker, the last ones find none before the device's end.
    JpgFileCheck first((dir_ / "disk.img").string(), state_);
    EXPECT_EQ(askChecker(first, image, 0), 500002u + 512);
}

} // namespace
