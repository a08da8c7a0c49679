// BMP, GIF, PNG and PSD checkers on small fixtures built here.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/BmpFileCheck.h"
#include "signatures/checkers/GifFileCheck.h"
#include "signatures/checkers/PngFileCheck.h"
#include "signatures/checkers/PsdFileCheck.h"

namespace {

class Images : public ::testing::Test {
protected:
    // Lays file at sector 1 of an image of imageBytes (zeros elsewhere) and asks a checker
    // of type Check about it.
    template <class Check>
    std::optional<uint64_t> ask(const std::vector<uint8_t>& file, size_t imageBytes = 1 << 17) {
        CheckerImage image(std::max(imageBytes, 512 + file.size() + 512));
        image.put(512, file);
        image.write(path_);
        Check check(path_, state_);
        return askChecker(check, image, 1);
    }
    // The same on a sparse device of deviceBytes holding only the blocks (at file offsets).
    template <class Check>
    uint64_t askSparse(std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks, uint64_t deviceBytes) {
        SparseImage image;
        image.size = deviceBytes;
        image.blocks = std::move(blocks);
        EXPECT_TRUE(image.write(path_));
        Check check(path_, state_);
        EXPECT_TRUE(check.isFile(image.candidate(), 0));
        return check.fileSizeCalculation(image.candidate(), 0);
    }
    TempDir dir_;
    std::string path_ = (dir_ / "disk.img").string();
    CarvingState state_;
};

Bytes bmp(uint32_t size) {
    return Bytes()
        .text("BM")
        .u8(size & 0xFF)
        .u8(size >> 8 & 0xFF)
        .u8(size >> 16 & 0xFF)
        .u8(size >> 24)
        .be32(0)
        .padTo(25);
}

TEST_F(Images, BmpSizeFromTheHeader) {
    EXPECT_EQ(ask<BmpFileCheck>(bmp(49)), 0u);
    EXPECT_EQ(ask<BmpFileCheck>(bmp(50)), 50u);
    EXPECT_EQ(askSparse<BmpFileCheck>({{0, bmp(104857600)}}, 110 << 20), 104857600u);
    EXPECT_EQ(askSparse<BmpFileCheck>({{0, bmp(104857601)}}, 110 << 20), 0u);
    Bytes reserved = bmp(1000);
    reserved.v[8] = 1;
    EXPECT_EQ(ask<BmpFileCheck>(reserved), std::nullopt);
}

// Header, logical screen descriptor (flags at byte 10) and a global colour table.
Bytes gifHeader(const char* version, uint8_t flags = 0) {
    Bytes b = Bytes().text(version).be16(16).be16(16).u8(flags).u8(0).u8(0);
    if (flags & 0x80)
        b.fill(3u << ((flags & 7) + 1), 0x77);
    return b;
}
// An image descriptor with one data sub-block of n bytes and its terminator.
Bytes& gifImage(Bytes& b, uint8_t n) {
    b.u8(0x2C).fill(8).u8(0).u8(2).u8(n).fill(n, 0x33).u8(0);
    return b;
}

TEST_F(Images, GifBlockWalk) {
    // GIF87a of 13 header bytes, one image with a 2-byte block, the trailer: 29 bytes.
    Bytes minimal = gifHeader("GIF87a");
    gifImage(minimal, 2).u8(0x3B);
    ASSERT_EQ(minimal.size(), 29u);
    EXPECT_EQ(ask<GifFileCheck>(minimal), 29u + 512);
    // The trailer right after the header: 14 bytes is too short.
    EXPECT_EQ(ask<GifFileCheck>(Bytes(gifHeader("GIF89a")).u8(0x3B)), 0u);
    // A colour table of 2 entries, extensions, two images.
    Bytes full = gifHeader("GIF89a", 0x80);
    full.u8(0x21).u8(0xF9).u8(4).fill(4).u8(0);
    gifImage(full, 200);
    full.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).be16(0).u8(0);
    gifImage(full, 255).u8(0x3B);
    EXPECT_EQ(ask<GifFileCheck>(full), full.size() + 512);
    // A comment of three sub-blocks is passed whole.
    Bytes comment = gifHeader("GIF89a", 0x80);
    comment.u8(0x21).u8(0xFE).u8(3).text("abc").u8(3).text("def").u8(3).text("ghi").u8(0);
    gifImage(comment, 10).u8(0x3B);
    EXPECT_EQ(ask<GifFileCheck>(comment), comment.size() + 512);
    EXPECT_FALSE(ask<GifFileCheck>(Bytes().text("GIF88a")).has_value());
}

TEST_F(Images, GifZerosAndCap) {
    // Zeros where a block should begin end the walk there: after the header, too little is left;
    // after an image whose trailer is gone, the image is answered (with the margin).
    EXPECT_EQ(ask<GifFileCheck>(gifHeader("GIF89a")), 0u);
    Bytes noTrailer = gifHeader("GIF89a", 0x80);
    gifImage(noTrailer, 40);
    Bytes later = noTrailer;
    later.fill(1000, 0);
    gifImage(later, 40).u8(0x3B);
    EXPECT_EQ(ask<GifFileCheck>(later), noTrailer.size() + 512);
    // Image data past 5 MiB: 5 MiB.
    Bytes big = gifHeader("GIF89a");
    big.u8(0x2C).fill(8).u8(0).u8(8);
    while (big.size() < (5u << 20) + 1000)
        big.u8(255).fill(255, 0x44);
    EXPECT_EQ(ask<GifFileCheck>(big, 6 << 20), 5242880u);
}

TEST_F(Images, GifEndConfirmedOnlyAtItsTrailer) {
    Bytes whole = gifHeader("GIF89a", 0x80);
    gifImage(whole, 40).u8(0x3B);
    Bytes cut = gifHeader("GIF89a", 0x80);
    gifImage(cut, 40);
    for (const auto& [file, trailer] : {std::pair{whole, true}, {cut, false}}) {
        CheckerImage image(1 << 16);
        image.put(512, file.v);
        image.write(path_);
        GifFileCheck check(path_, state_);
        EXPECT_EQ(askChecker(check, image, 1), file.size() + 512);
        EXPECT_EQ(check.endConfirmed(), trailer);
    }
}

TEST_F(Images, GifStrayZerosBetweenBlocks) {
    // A few zeros before a block introducer are stepped over, in the sector where they begin.
    // Header and colour table (19 bytes), a comment of `comment` bytes in sub-blocks, an image
    // of 33 bytes, the zeros and what follows them.
    const auto gif = [](size_t zeros, std::initializer_list<uint8_t> next, size_t comment = 0) {
        Bytes b = gifHeader("GIF89a", 0x80);
        if (comment) {
            b.u8(0x21).u8(0xFE);
            for (size_t left = comment; left; left -= std::min<size_t>(left, 255))
                b.u8(static_cast<uint8_t>(std::min<size_t>(left, 255))).fill(std::min<size_t>(left, 255), 'c');
            b.u8(0);
        }
        gifImage(b, 20);
        const size_t before = b.size();
        b.fill(zeros);
        for (const uint8_t x : next)
            b.u8(x);
        return std::make_pair(b, before);
    };
    struct Case {
        const char* what;
        std::pair<Bytes, size_t> file;
        bool whole;
    };
    const Case cases[] = {
        {"one zero, trailer", gif(1, {0x3B}), true},
        {"64 zeros, trailer", gif(64, {0x3B}), true},
        {"65 zeros", gif(65, {0x3B}), false},
        {"zeros, image, trailer", gif(3, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 9, 0, 0x3B}), true},
        {"zeros, control extension, trailer", gif(2, {0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x3B}), true},
        {"zeros, unknown label", gif(2, {0x21, 0x44, 0, 0x3B}), false},
        {"zeros, any other byte", gif(2, {0x47, 0x3B}), false},
        // The image ends at 510 (19 + 5 + 453 + 33).
        {"trailer at the next sector start", gif(2, {0x3B}, 453), false},
        {"trailer just before it", gif(1, {0x3B}, 453), true},
    };
    for (const Case& c : cases) {
        const auto& [file, before] = c.file;
        EXPECT_EQ(ask<GifFileCheck>(file), (c.whole ? file.size() : before) + 512) << c.what;
    }
}

TEST_F(Images, GifWalkEndsAtTheNextGifHeaderItPasses) {
    // A comment whose two sub-blocks of 255 bytes reach over the sector start at 512.
    Bytes b = gifHeader("GIF89a");
    b.u8(0x21).u8(0xFE).u8(255).fill(255, 'c').u8(255).fill(255, 'c').u8(0);
    gifImage(b, 8).u8(0x3B);
    EXPECT_EQ(ask<GifFileCheck>(b), b.size() + 512);
    // Another GIF's header there begins another file.
    std::copy_n("GIF87a", 6, b.v.begin() + 512);
    EXPECT_EQ(ask<GifFileCheck>(b), 512u + 512);
    // The same within a colour table: a local one of 768 bytes.
    Bytes table = gifHeader("GIF89a");
    table.u8(0x2C).fill(8).u8(0x87).fill(768, 1).u8(2).u8(0);
    table.u8(0x3B);
    EXPECT_EQ(ask<GifFileCheck>(table), table.size() + 512);
    std::copy_n("GIF89a", 6, table.v.begin() + 512);
    EXPECT_EQ(ask<GifFileCheck>(table), 512u + 512);
}

Bytes chunk(const char* type, uint32_t length) {
    return Bytes().be32(length).text(type).fill(length, 0x21).be32(0xC0FFEE00);
}
Bytes png() {
    return Bytes().u8(0x89).text("PNG").be32(0x0D0A1A0A).be32(13).text("IHDR").fill(13, 1).be32(0x12345678);
}
void append(Bytes& to, const Bytes& b) {
    to.v.insert(to.v.end(), b.v.begin(), b.v.end());
}

TEST_F(Images, PngChunkWalk) {
    Bytes file = png();
    append(file, chunk("gAMA", 4));
    append(file, chunk("IDAT", 3000));
    append(file, chunk("IEND", 0));
    const size_t end = file.size();
    // Another PNG right behind it: the walk ends at the first one's IEND.
    append(file, png());
    append(file, chunk("IEND", 0));
    EXPECT_EQ(ask<PngFileCheck>(file), end + 512);
    // A chunk type with a digit is none: the walk ends before it.
    Bytes odd = png();
    append(odd, chunk("tEXt", 20));
    const size_t before = odd.size();
    append(odd, chunk("eX1f", 20));
    append(odd, chunk("IEND", 0));
    EXPECT_EQ(ask<PngFileCheck>(odd), before + 512);
    // Too short to keep.
    EXPECT_EQ(ask<PngFileCheck>(Bytes(png()).be32(0).text("zzzz")), 0u);
}

// PNGs as current devices write them: every chunk type of four letters is walked, and the end
// is read at IEND.
TEST_F(Images, PngChunksOfTodaysFiles) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint32_t>> chunks; // after IHDR
    };
    const Case cases[] = {
        {"screenshot", {{"sRGB", 1}, {"pHYs", 9}, {"iTXt", 300}, {"iDOT", 28}, {"IDAT", 16384}, {"IDAT", 5000}}},
        {"eXIf after IHDR", {{"eXIf", 2000}, {"IDAT", 9000}}},
        {"animated", {{"acTL", 8}, {"fcTL", 26}, {"IDAT", 3000}, {"fcTL", 26}, {"fdAT", 3000}}},
        {"private chunk and cICP", {{"cICP", 4}, {"prVt", 700}, {"IDAT", 4000}}},
    };
    for (const Case& c : cases) {
        Bytes file = png();
        for (const auto& [type, length] : c.chunks)
            append(file, chunk(type, length));
        append(file, chunk("IEND", 0));
        Bytes followed = file;
        followed.fill(2000, 0x07);
        CheckerImage image(1 << 17);
        image.put(512, followed);
        image.write(path_);
        PngFileCheck check(path_, state_);
        EXPECT_EQ(askChecker(check, image, 1), file.size() + 512) << c.what;
        EXPECT_TRUE(check.endConfirmed()) << c.what;
    }
    // No IEND: the length is the chunks', the end not read.
    Bytes cut = png();
    append(cut, chunk("IDAT", 3000));
    CheckerImage image(1 << 17);
    image.put(512, cut);
    image.write(path_);
    PngFileCheck check(path_, state_);
    EXPECT_EQ(askChecker(check, image, 1), cut.size() + 512);
    EXPECT_FALSE(check.endConfirmed());
}

TEST_F(Images, PngChunkLengthLimit) {
    Bytes head = png();
    append(head, chunk("tEXt", 20)); // the walk stands at 61
    for (uint32_t length : {51404800u, 51404801u, 0x7FFFFFFFu}) {
        Bytes file = head;
        file.be32(length).text("IDAT");
        const uint64_t answer = askSparse<PngFileCheck>({{0, file}}, 60 << 20);
        EXPECT_EQ(answer, length == 51404800u ? 61 + 51404812u + 516 : 61u + 516) << length;
    }
}

// Header of a 100 x 100 RGB image of depth 8 with empty sections: the image data starts at 38.
Bytes psd(uint32_t height = 100, uint32_t width = 100) {
    return Bytes()
        .text("8BPS")
        .be16(1)
        .fill(6)
        .be16(3)
        .be32(height)
        .be32(width)
        .be16(8)
        .be16(3)
        .be32(0)
        .be32(0)
        .be32(0);
}

TEST_F(Images, PsdImageScan) {
    // Non-zero image data to the limit: max(3 x 38, 15,564.8 x (100 / 72)^2) = 30,024.
    Bytes full = psd();
    full.fill(40000, 0x66);
    EXPECT_EQ(ask<PsdFileCheck>(full), 30026u + 512);
    // 48 zero bytes go on, 52 end the scan after the first 48.
    Bytes gap48 = psd();
    gap48.fill(400, 0x66).fill(48).fill(40000, 0x66);
    EXPECT_EQ(ask<PsdFileCheck>(gap48), 30026u + 512);
    Bytes gap52 = psd();
    gap52.fill(400, 0x66).fill(52).fill(40000, 0x66);
    EXPECT_EQ(ask<PsdFileCheck>(gap52), 38u + 400 + 48 + 512);
    // Layers multiply the estimate (1 to 100; other counts are 1).
    Bytes layered =
        Bytes().text("8BPS").be16(1).fill(6).be16(3).be32(100).be32(100).be16(8).be16(3).be32(0).be32(0);
    layered.be32(12).be32(8).be16(2).fill(6); // layer section: 2 layers
    layered.fill(70000, 0x66);
    EXPECT_EQ(ask<PsdFileCheck>(layered), 60050u + 512); // limit 2 x 30,024.69
    EXPECT_EQ(ask<PsdFileCheck>(psd(0, 100)), 0u);
    EXPECT_EQ(ask<PsdFileCheck>(psd(100, 0)), 0u);
    std::atomic<bool> stop{true};
    state_.stopFlag = &stop;
    EXPECT_EQ(ask<PsdFileCheck>(full), 38u + 512);
}

TEST_F(Images, PsdFactorsAreSinglePrecision) {
    EXPECT_EQ(PsdFileCheck::imageFactor(1, 8), 5181.44f);
    EXPECT_EQ(static_cast<double>(PsdFileCheck::imageFactor(1, 8)), 5181.43994140625);
    EXPECT_EQ(PsdFileCheck::imageFactor(0, 1), 648.0f);
    EXPECT_EQ(PsdFileCheck::imageFactor(4, 32), 0.0f);
    EXPECT_EQ(PsdFileCheck::imageFactor(9, 16), 31129.6f);
    EXPECT_EQ(PsdFileCheck::imageFactor(5, 8), 0.0f);
}

} // namespace
