/*
 * Checks the helpers that tie a carved picture to an RTFD entry describing it. Two turn extensions
 * into a yes or no and into a standard form; rtfGraphicMatches then weighs an entry against a
 * hit's extension, size and bytes, with the pixel dimensions supplied by an ImageProbe.
 */
#include <gtest/gtest.h>

#include "common/ByteOrder.h"
#include "formats/image/ImageProbe.h"
#include "signatures/validators/RtfAttachments.h"

namespace {

// Lower case, upper case and a leading capital are accepted; other mixtures such as "bMp" are not,
// nor is a trailing space.
TEST(RtfAttachments, SupportedExtensionsAreComparedExactly) {
    for (const char* e : {"bmp", "Bmp", "BMP", "jpg", "JPG",  "Jpg",  "jpeg", "JPEG", "Jpeg", "png", "PNG",
                          "Png", "tif", "TIF", "Tif", "tiff", "TIFF", "Tiff", "gif",  "GIF",  "Gif"})
        EXPECT_TRUE(isSupportedRTFGraphic(e)) << e;
    for (const char* e : {"bMp", "jPeg", "psd", "", "png ", "tiff2"})
        EXPECT_FALSE(isSupportedRTFGraphic(e)) << e;
}

TEST(RtfAttachments, StandardExtensions) {
    EXPECT_EQ(standardSigExtensionForExtension("TIFF"), "tif");
    EXPECT_EQ(standardSigExtensionForExtension("JPEG"), "jpg");
    EXPECT_EQ(standardSigExtensionForExtension("PNG"), "png");
    EXPECT_EQ(standardSigExtensionForExtension("Gif"), "gif");
    EXPECT_EQ(standardSigExtensionForExtension("webp"), std::nullopt);
    EXPECT_EQ(standardSigExtensionForExtension("tiffs"), std::nullopt);
}

// A stand-in probe: the interface lets the shell put a full decoder behind the same check.
class FixedProbe : public ImageProbe {
public:
    // Ignores the content: five bytes or more are 7 wide and 9 high.
    std::optional<ImageDimensions> dimensions(std::span<const uint8_t> image) const override {
        return image.size() > 4 ? std::optional<ImageDimensions>({7, 9}) : std::nullopt;
    }
};

TEST(RtfAttachments, APictureHitMatchesItsDescription) {
    // PNG signature, then the IHDR length and type; width and height follow at bytes 16 and 20,
    // big-endian. The rest stays zero, checksum included, so a match needs neither.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(24 + 13, 0);
    storeBE32(png.data() + 16, 120);
    storeBE32(png.data() + 20, 90);
    RtfdEntry picture;
    picture.fileName = "pic.PNG";
    picture.width = 120;
    picture.height = 90;
    const HeaderImageProbe probe;
    EXPECT_TRUE(rtfGraphicMatches(picture, "png", png.size(), png, probe));
    // Each refusal up to the height change alters one argument of the accepted call above.
    EXPECT_FALSE(rtfGraphicMatches(picture, "jpg", png.size(), png, probe)) << "another type";
    EXPECT_FALSE(rtfGraphicMatches(picture, "png", 0, png, probe)) << "no size found";
    EXPECT_FALSE(rtfGraphicMatches(picture, "png", 20000000, png, probe)) << "too large an attachment";
    EXPECT_FALSE(rtfGraphicMatches(picture, "png", png.size(), {}, probe)) << "nothing read";
    picture.height = 91;
    EXPECT_FALSE(rtfGraphicMatches(picture, "png", png.size(), png, probe)) << "another size";

    RtfdEntry tiff;
    tiff.fileName = "scan.tiff";
    tiff.width = 7;
    tiff.height = 9;
    // PNG bytes pass as a "tif" hit because the dimensions come from the probe, and "scan.tiff"
    // agrees with the standard form "tif".
    EXPECT_TRUE(rtfGraphicMatches(tiff, "tif", 100, png, FixedProbe()));
    RtfdEntry wrapper;
    wrapper.wrapperBlockNumber = 12;
    EXPECT_FALSE(rtfGraphicMatches(wrapper, "tif", 100, png, FixedProbe()));
}

} // namespace
