#include <gtest/gtest.h>

#include <optional>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

class ValidatorContract : public OneFileImage {
protected:
    // A zeroed image of `sectors` with `file` at sector `at`.
    SigValidator over(const std::vector<uint8_t>& file, uint64_t at = 10, uint64_t sectors = 4096) {
        return OneFileImage::over(file, sectors, 512, false, at);
    }
};

std::vector<uint8_t> baselineJpeg(uint16_t width, uint16_t height) {
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    f.resize(2 + 2 + 16, 0); // APP0 of length 16
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 0, 0, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    f.insert(f.end(), std::begin(sof), std::end(sof));
    storeBE16(f.data() + 20 + 5, height);
    storeBE16(f.data() + 20 + 7, width);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    f.insert(f.end(), std::begin(sos), std::end(sos));
    return f; // scan data start at byte 53
}

TEST_F(ValidatorContract, JpegFindsTheEndInsideItsWindow) {
    auto f = baselineJpeg(640, 480);
    f.resize(100002, 0x11);
    f[100000] = 0xFF;
    f[100001] = 0xD9;
    auto v = over(f);
    Sig sig;
    ASSERT_TRUE(v.checkJPGFileAtBlock(10, sig));
    EXPECT_EQ(sig.foundSize(), 100002u);
    EXPECT_TRUE(sig.skipFileSize());
    EXPECT_EQ(sig.skipSize(), 100002u / 512);

    // The window is 675 + 63 sectors from the scan data; its last chunk reaches 63 sectors
    // further, and an end beyond that is not seen: the estimate of 900 sectors stands.
    f.resize(800 * 512 + 2, 0x11);
    f[100000] = 0x11;
    f[800 * 512] = 0xFF;
    f[800 * 512 + 1] = 0xD9;
    auto far = over(f);
    Sig late;
    ASSERT_TRUE(far.checkJPGFileAtBlock(10, late));
    EXPECT_EQ(late.foundSize(), 900u * 512);
    EXPECT_FALSE(late.skipFileSize());
}

TEST_F(ValidatorContract, ProgressiveJpegSearchesFromItsFirstScan) {
    auto f = baselineJpeg(640, 480);
    f[21] = 0xC2; // the frame is progressive: no baseline frame comes before the scan
    f.resize(100002, 0x11);
    f[100000] = 0xFF;
    f[100001] = 0xD9;
    Sig sig;
    ASSERT_TRUE(over(f).checkJPGFileAtBlock(10, sig));
    EXPECT_EQ(sig.foundSize(), 100002u);
    EXPECT_TRUE(sig.skipFileSize());
}

TEST_F(ValidatorContract, JpegMarkerRules) {
    auto bad = baselineJpeg(8, 8);
    bad[2] = 0x00;
    Sig sig;
    EXPECT_FALSE(over(bad).checkJPGFileAtBlock(10, sig));

    // A segment that does not start with a marker rejects the hit.
    auto broken = baselineJpeg(8, 8);
    broken[20] = 0x12;
    EXPECT_FALSE(over(broken).checkJPGFileAtBlock(10, sig));

    // A first length of 0: the search starts at byte 2 with a window of 63 sectors.
    std::vector<uint8_t> zeroLen = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00};
    zeroLen.resize(62 * 512 + 2, 0x22);
    zeroLen[62 * 512] = 0xFF;
    zeroLen[62 * 512 + 1] = 0xD9;
    Sig z;
    ASSERT_TRUE(over(zeroLen).checkJPGFileAtBlock(10, z));
    EXPECT_EQ(z.foundSize(), 62u * 512 + 2);
    zeroLen.resize(64 * 512 + 2, 0x22);
    zeroLen[62 * 512] = 0x22;
    zeroLen[64 * 512] = 0xFF;
    zeroLen[64 * 512 + 1] = 0xD9;
    Sig beyond;
    ASSERT_TRUE(over(zeroLen).checkJPGFileAtBlock(10, beyond));
    EXPECT_FALSE(beyond.skipFileSize());
    EXPECT_EQ(beyond.foundSize(), 0u); // scan sector 0 + estimate 0
}

TEST_F(ValidatorContract, EndMarkerSearchChunksOverlapByOneSector) {
    struct Case {
        size_t markerAt;
        uint64_t size;
    };
    // 996 in the first chunk; straddling sectors 63/64 of the first chunk; in the 64th
    // sector, which the next chunk (63 sectors on) covers.
    const Case cases[] = {{996, 1000}, {63 * 512 - 2, 63 * 512 + 2}, {63 * 512 + 100, 63 * 512 + 104}};
    for (const Case& c : cases) {
        std::vector<uint8_t> f(200 * 512, 0x33);
        const uint8_t marker[] = {'E', 'N', 'D', '!'};
        std::copy(std::begin(marker), std::end(marker), f.begin() + static_cast<std::ptrdiff_t>(c.markerAt));
        auto v = over(f);
        auto size = v.endMarkerSearch(10, 10, 0, 10 + 200, marker,
                                      [](const SigValidator::MarkerHit&) { return SigValidator::Marker::take; });
        ASSERT_TRUE(size) << c.markerAt;
        EXPECT_EQ(*size, c.size);
        Sig sig;
        v.acceptWithSkip(sig, *size, 10);
        EXPECT_EQ(sig.skipSize(), c.size / 512);
    }
}

// The volume's last chunk is shorter than 64 sectors and searched to its last byte, also
// when the search starts in it; a marker cut by the volume's end is none.
TEST_F(ValidatorContract, EndMarkerSearchReachesTheVolumesLastByte) {
    constexpr uint64_t kVolume = 200;
    struct Case {
        uint64_t start;   // the sector the search starts at
        uint64_t from;    // where the file begins
        size_t markerAt;  // in the file
        std::optional<uint64_t> size;
    };
    const size_t last = (kVolume - 10) * 512; // the file's bytes to the volume's end
    const Case cases[] = {
        {10, 10, last - 4, last},                       // the volume's last four bytes
        {10, 10, last - 63 * 512, last - 63 * 512 + 4}, // the first byte of the last 63 sectors
        {150, 10, last - 100, last - 96},               // a search that starts in the last 63
        {10, 10, last - 2, std::nullopt},               // cut by the volume's end
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(last, 0x33);
        const uint8_t marker[] = {'E', 'N', 'D', '!'};
        std::copy(std::begin(marker), std::begin(marker) + std::min<size_t>(4, last - c.markerAt),
                  f.begin() + static_cast<std::ptrdiff_t>(c.markerAt));
        auto v = over(f, c.from, kVolume);
        const auto size = v.endMarkerSearch(c.from, c.start, 0, c.start + 1000, marker,
                                            [](const SigValidator::MarkerHit&) { return SigValidator::Marker::take; });
        EXPECT_EQ(size, c.size) << c.markerAt;
    }

    // A JPEG and a PDF whose last byte is the volume's: their ends are the judges' last hits.
    const size_t bytes = 20 * 512;
    auto jpeg = baselineJpeg(8, 8);
    jpeg.resize(bytes, 0x11);
    jpeg[bytes - 2] = 0xFF;
    jpeg[bytes - 1] = 0xD9;
    Sig asJpeg;
    ASSERT_TRUE(over(jpeg, 10, 30).checkJPGFileAtBlock(10, asJpeg));
    EXPECT_EQ(asJpeg.foundSize(), bytes);
    EXPECT_TRUE(asJpeg.skipFileSize());
    std::vector<uint8_t> pdf(bytes, ' ');
    const std::string head = "%PDF-1.4\n", tail = "\n%%EOF";
    std::copy(head.begin(), head.end(), pdf.begin());
    std::copy(tail.begin(), tail.end(), pdf.end() - static_cast<std::ptrdiff_t>(tail.size()));
    Sig asPdf;
    asPdf.setDefaultSize(1);
    ASSERT_TRUE(over(pdf, 10, 30).checkPDF_FileAtBlock(10, asPdf));
    EXPECT_EQ(asPdf.foundSize(), bytes);
    EXPECT_TRUE(asPdf.skipFileSize());
}

TEST_F(ValidatorContract, VolumeClampAtTheLastSector) {
    auto v = over({}, 0, 1000);
    EXPECT_EQ(v.clampToVolume(900, 100), 99u * 512); // 900 + 100 = V
    EXPECT_EQ(v.clampToVolume(900, 99), 99u * 512);  // one less keeps its size
    EXPECT_EQ(v.clampToVolume(999, 5), 0u);
}

std::vector<uint8_t> png(uint8_t depth, uint8_t colour) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    f.resize(33, 0);
    storeBE32(f.data() + 16, 16);
    storeBE32(f.data() + 20, 16);
    f[24] = depth;
    f[25] = colour;
    auto chunk = [&f](const char* type, uint32_t len) {
        size_t at = f.size();
        f.resize(at + 12 + len, 0x44);
        storeBE32(f.data() + at, len);
        std::memcpy(f.data() + at + 4, type, 4);
    };
    chunk("IDAT", 700);
    chunk("tEXt", 10);
    chunk("IEND", 0);
    storeBE32(f.data() + f.size() - 4, 0xAE426082); // IEND's check value
    return f; // ends at 33 + 712 + 22 + 12 = 779
}

TEST_F(ValidatorContract, PngHeaderValuesAndChunkWalk) {
    struct Case {
        uint8_t depth, colour;
        bool accepted;
    };
    for (const Case& c : {Case{3, 2, false}, Case{8, 5, false}, Case{16, 6, true}, Case{1, 0, true}}) {
        Sig sig;
        EXPECT_EQ(over(png(c.depth, c.colour)).checkPNGFileAtBlock(10, sig), c.accepted)
            << int(c.depth) << "/" << int(c.colour);
        if (c.accepted) {
            EXPECT_EQ(sig.foundSize(), 779u);
        }
    }
    // Only IEND read with its check value ends the file; a chunk that is no chunk leaves the
    // length before it a claim, confirmed to the end of that chunk's header.
    auto digit = png(8, 2);
    digit[33 + 712 + 4 + 1] = '3'; // "t3Xt" ends the walk at that chunk
    auto badEnd = png(8, 2);
    badEnd.back() ^= 1;
    for (const auto& [f, size] : {std::pair{digit, 33u + 712}, std::pair{badEnd, 33u + 712 + 22}}) {
        Sig sig;
        auto v = over(f);
        ASSERT_TRUE(v.checkPNGFileAtBlock(10, sig));
        EXPECT_EQ(sig.foundSize(), size);
        EXPECT_FALSE(sig.skipFileSize());
        EXPECT_TRUE(v.endClaimed());
        // Of what was read, the bytes at a sector start inside a chunk whose CRC fails (the
        // text chunk's here) are vouched for by nothing: confirmed to that sector start.
        EXPECT_EQ(v.confirmedBytes(), size == 33u + 712 ? 33u + 8 : 512u);
    }
}

TEST_F(ValidatorContract, GifBlockWalk) {
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0};
    f.resize(13 + 768, 0x55); // global colour table of 2^8 entries
    f.push_back(0x21);        // comment extension of five sub-blocks
    f.push_back(0xFE);
    for (int i = 0; i < 5; ++i) {
        f.push_back(3);
        f.insert(f.end(), {'a', 'b', 'c'});
    }
    f.push_back(0);
    const size_t image = f.size();
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 2, 0x4C, 0x01, 0});
    const size_t imageEnd = f.size(), imageHeaderEnd = image + 11;

    // What follows the image's sub-blocks (then zeros): the size, and the bytes confirmed when
    // no trailer ends the walk.
    struct Case {
        const char* name;
        std::vector<uint8_t> after;
        size_t size;
        size_t confirmed; // 0: the end is found
    };
    const Case cases[] = {
        {"trailer", {0x3B}, imageEnd + 1, 0},
        {"no trailer", {0x99}, imageEnd, imageHeaderEnd},
        {"zeros, then an image", std::vector<uint8_t>(600, 0), imageEnd, imageHeaderEnd},
        {"an extension of an unknown label", {0x21, 0x42, 1, 'x', 0, 0x3B}, imageEnd, imageHeaderEnd},
        {"an image of 12-bit codes",
         {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 12, 1, 1, 0, 0x3B},
         imageEnd,
         imageHeaderEnd},
        {"a comment, then zeros", {0x21, 0xFE, 1, 'x', 0}, imageEnd + 5, imageEnd + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = f;
        file.insert(file.end(), c.after.begin(), c.after.end());
        if (c.after.size() == 600)
            file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 1, 1, 0, 0x3B});
        auto v = over(file);
        Sig sig;
        ASSERT_TRUE(v.checkGIFFileAtBlock(10, sig));
        EXPECT_EQ(sig.foundSize(), c.size);
        EXPECT_EQ(sig.skipFileSize(), c.confirmed == 0);
        EXPECT_EQ(v.endClaimed(), c.confirmed != 0);
        if (c.confirmed) {
            EXPECT_EQ(v.confirmedBytes(), c.confirmed);
        }
    }

    f[4] = '8'; // "GIF88a" is no GIF
    Sig other;
    EXPECT_FALSE(over(f).checkGIFFileAtBlock(10, other));
}

TEST_F(ValidatorContract, StopFlagEndsWalksWithWhatTheyReached) {
    TestImage image(4096, 0, false);
    std::vector<uint8_t> gif = {'G', 'I', 'F',  '8',  '9', 'a', 1,   0,   1, 0,   0x00,
                                0,   0,   0x21, 0xFE, 3,   'a', 'b', 'c', 0, 0x3B};
    image.place(10, gif);
    image.place(20, png(8, 2));
    auto jpeg = baselineJpeg(640, 480);
    jpeg.resize(2000, 0x11);
    jpeg[1000] = 0xFF, jpeg[1001] = 0xD9;
    image.place(30, jpeg);
    auto media = image.open(dir / "stop.img");
    ValidatorVolume v = wholeImage(media.get());
    v.stopRequested = [] { return true; };
    SigValidator stopped(v);
    Sig g, p, j;
    ASSERT_TRUE(stopped.checkGIFFileAtBlock(10, g));
    EXPECT_EQ(g.foundSize(), 13u);
    ASSERT_TRUE(stopped.checkPNGFileAtBlock(20, p));
    EXPECT_EQ(p.foundSize(), 33u);
    ASSERT_TRUE(stopped.checkJPGFileAtBlock(30, j));
    EXPECT_EQ(j.foundSize(), 0u) << "stopped at the first marker: no size known yet";
    EXPECT_FALSE(j.skipFileSize());
}

TEST_F(ValidatorContract, HeaderSizeTypes) {
    std::vector<uint8_t> bmp = {'B', 'M', 0x36, 0x10, 0x0E, 0, 0, 0, 0, 0};
    Sig sig;
    ASSERT_TRUE(over(bmp).checkBMPFileAtBlock(10, sig));
    EXPECT_EQ(sig.foundSize(), 0x0E1036u);
    bmp[7] = 1;
    EXPECT_FALSE(over(bmp).checkBMPFileAtBlock(10, sig));

    for (uint32_t length : {10000000u, 10000001u}) {
        std::vector<uint8_t> icns = {'i', 'c', 'n', 's', 0, 0, 0, 0};
        storeBE32(icns.data() + 4, length);
        Sig s;
        EXPECT_EQ(over(icns).checkICNS_FileAtBlock(10, s), length == 10000000u);
    }

    // A sensor of 4000 x 3000 x 16 bits overflows 32 bits on its way: the size stays right.
    std::vector<uint8_t> mrw(64, 0);
    mrw[1] = 'M';
    storeBE32(mrw.data() + 4, 1000);
    storeBE16(mrw.data() + 24, 40000);
    storeBE16(mrw.data() + 26, 30000);
    mrw[32] = 16;
    Sig m;
    ASSERT_TRUE(over(mrw).checkMRWFileAtBlock(10, m));
    EXPECT_EQ(m.foundSize(), 1000u + 40000ull * 30000 * 2 + 8);
}

TEST_F(ValidatorContract, DispatchByTypeCode) {
    auto v = over(png(8, 2));
    for (uint32_t code : {0u, 1u, 7u, 22u, 29u, 200u}) {
        Sig sig;
        sig.setTypeOfFile(code);
        EXPECT_TRUE(v.runCheckForSig(sig, 0, nullptr, 10)) << code;
        EXPECT_EQ(sig.foundSize(), 0u) << code;
    }
    Sig asPng;
    asPng.setTypeOfFile(SigTypePNG);
    ASSERT_TRUE(v.runCheckForSig(asPng, 0, nullptr, 10));
    EXPECT_EQ(asPng.foundSize(), 779u);
    Sig asBmp;
    asBmp.setTypeOfFile(SigTypeBMP);
    EXPECT_FALSE(v.runCheckForSig(asBmp, 0, nullptr, 10)); // bytes 6 to 9 of a PNG are not zero
}

TEST_F(ValidatorContract, Mp3PreTestAndInDesignExtension) {
    auto v = over({});
    struct Case {
        uint16_t head;
        bool reaches;
    };
    for (const Case& c : {Case{0xFFDF, false}, Case{0xFFE0, true}, Case{0x4944, true}, Case{0x5249, true}}) {
        Sig sig;
        sig.setTypeOfFile(SigTypeMP3);
        bool examined = false;
        v.runCheckForSig(sig, c.head, &examined, 10);
        EXPECT_EQ(examined, c.reaches) << std::hex << c.head;
    }
    Sig indd;
    indd.setTypeOfFile(SigTypeInDesign);
    indd.setExtension("indb");
    v.runCheckForSig(indd, 0, nullptr, 10);
    EXPECT_EQ(indd.extension(), "indd");
}

} // namespace
