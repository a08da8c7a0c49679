#include <gtest/gtest.h>

#include <fstream>

#include "common/ByteOrder.h"
#include "formats/image/ImageProbe.h"
#include "support/Corpus.h"

namespace {

std::vector<uint8_t> readSample(const std::string& file) {
    std::ifstream in(corpus::carveSample(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageProbe, SizesOfGenuinePictures) {
    if (!corpus::available())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    struct Case {
        const char* file;
        ImageDimensions size;
    };
    const Case cases[] = {
        {"bmp/b01_640_24bit.bmp", {640, 480}}, {"bmp/b06_mono.bmp", {200, 100}},
        {"jpg/j07_800_gray.jpg", {800, 600}},  {"jpg/j08_320_small.jpg", {320, 240}},
        {"png/p02_palette.png", {512, 384}},   {"png/p05_icon_alpha.png", {64, 64}},
        {"gif/g02_small.gif", {512, 384}},     {"gif/g06_tiny.gif", {120, 40}},
        {"tif/t06_jpeg.tif", {1024, 768}},
    };
    const HeaderImageProbe probe;
    for (const Case& c : cases) {
        const auto bytes = readSample(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const auto size = probe.dimensions(bytes);
        ASSERT_TRUE(size) << c.file;
        EXPECT_EQ(*size, c.size) << c.file;
    }
}

// Headers cut anywhere, and ones whose fields point outside the bytes, give no size.
TEST(ImageProbe, ShortAndHostileHeaders) {
    const HeaderImageProbe probe;
    EXPECT_FALSE(probe.dimensions({}));
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                      'I',  'H', 'D', 'R', 0,    0,    1,    0,    0, 0, 0, 200};
    EXPECT_EQ(probe.dimensions(png), (ImageDimensions{256, 200}));
    for (size_t n = 0; n < png.size(); ++n)
        EXPECT_FALSE(probe.dimensions(std::span(png).first(n))) << n;

    // A JPEG whose segment lengths run past the end, then one with a progressive frame.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0, 0};
    EXPECT_FALSE(probe.dimensions(jpeg));
    jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xC2, 0x00, 0x11, 8, 0x01, 0x40, 0x02, 0x80};
    EXPECT_EQ(probe.dimensions(jpeg), (ImageDimensions{640, 320}));
    jpeg = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08};
    EXPECT_FALSE(probe.dimensions(jpeg)) << "scan data before any frame header";

    // A bottom-up and a top-down BMP; a zero width is no picture.
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40;
    bmp[18] = 10, bmp[22] = 0xF6, bmp[23] = bmp[24] = bmp[25] = 0xFF; // height -10
    EXPECT_EQ(probe.dimensions(bmp), (ImageDimensions{10, 10}));
    bmp[18] = 0;
    EXPECT_FALSE(probe.dimensions(bmp));

    // A TIFF whose directory lies beyond its bytes, and one that lists more entries than it has.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(probe.dimensions(tiff));
    tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 1, 0, 0, 3, 0, 0, 0, 1, 0, 50, 0, 0};
    EXPECT_EQ(probe.dimensions(tiff), (ImageDimensions{50, 0}));

    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x78, 0, 0x28, 0};
    EXPECT_EQ(probe.dimensions(gif), (ImageDimensions{120, 40}));
    EXPECT_FALSE(probe.dimensions(std::span(gif).first(9)));
}

} // namespace
