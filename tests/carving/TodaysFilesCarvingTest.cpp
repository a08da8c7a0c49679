// Whole-disk carving, both methods, of pictures and movies as current devices write them: PNGs
// with newer chunk types, an animated PNG, a fragmented MP4 and a JPEG past 25 MiB.
#include <random>
#include <string_view>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"

namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

void be32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}
void fill(Bytes& b, size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
}

// A PNG chunk with its CRC.
void chunk(Bytes& b, std::string_view type, size_t length, uint8_t v = 0x21) {
    be32(b, static_cast<uint32_t>(length));
    const size_t from = b.size();
    text(b, type);
    fill(b, length, v);
    be32(b, static_cast<uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
}
// A PNG of 64 x 64 RGBA pixels with the chunks given between IHDR and IEND.
Bytes png(const std::vector<std::pair<std::string_view, size_t>>& chunks) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    be32(b, 13);
    const size_t from = b.size();
    text(b, "IHDR");
    be32(b, 64);
    be32(b, 64);
    b.insert(b.end(), {8, 6, 0, 0, 0});
    be32(b, static_cast<uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
    for (const auto& [type, length] : chunks)
        chunk(b, type, length);
    chunk(b, "IEND", 0);
    return b;
}

void box(Bytes& b, std::string_view type, size_t length, uint8_t v = 0x3C) {
    be32(b, static_cast<uint32_t>(length));
    text(b, type);
    fill(b, length - 8, v);
}
// ftyp, a moov of mvhd and trak, then per fragment segment type, index, moof and media data,
// and the fragment index (tfra, mfro) last.
Bytes fragmentedMp4() {
    Bytes b;
    be32(b, 24);
    text(b, "ftypisom");
    be32(b, 0x200);
    text(b, "isomiso6");
    be32(b, 8 + 108 + 800);
    text(b, "moov");
    box(b, "mvhd", 108, 0);
    box(b, "trak", 800, 0x11);
    for (int i = 0; i < 4; ++i) {
        box(b, "styp", 24, 0);
        box(b, "sidx", 52, 0);
        be32(b, 8 + 16 + 200);
        text(b, "moof");
        box(b, "mfhd", 16, 0);
        box(b, "traf", 200, 0x22);
        box(b, "mdat", 150000 + 1000 * i, static_cast<uint8_t>(0x40 + i));
    }
    be32(b, 8 + 40 + 16);
    text(b, "mfra");
    box(b, "tfra", 40, 0);
    be32(b, 16);
    text(b, "mfro");
    be32(b, 0);
    be32(b, 64);
    return b;
}

// A JPEG of 8000 x 6000 pixels whose scan data run past 25 MiB to its end marker.
Bytes bigJpeg(size_t bytes, uint32_t seed) {
    Bytes b;
    be16(b, 0xFFD8);
    be16(b, 0xFFE0);
    be16(b, 16);
    text(b, "JFIF");
    b.insert(b.end(), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    be16(b, 0xFFDB);
    be16(b, 67);
    b.push_back(0);
    fill(b, 64, 1);
    be16(b, 0xFFC0);
    be16(b, 17);
    b.push_back(8);
    be16(b, 6000);
    be16(b, 8000);
    b.push_back(3);
    b.insert(b.end(), {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    be16(b, 0xFFDA);
    be16(b, 12);
    b.push_back(3);
    b.insert(b.end(), {1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    std::mt19937 rng(seed);
    while (b.size() + 2 < bytes) {
        const auto v = static_cast<uint8_t>(rng());
        b.push_back(v);
        if (v == 0xFF)
            b.push_back(0x00); // stuffed
    }
    be16(b, 0xFFD9);
    return b;
}

TEST(TodaysFilesCarving, PicturesAndFragmentedMoviesComeOutWholeInBothMethods) {
    TempDir dir;
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    const std::pair<const char*, Bytes> files[] = {
        {"screenshot PNG",
         png({{"sRGB", 1}, {"pHYs", 9}, {"iTXt", 700}, {"iDOT", 28}, {"IDAT", 16384}, {"IDAT", 9000}})},
        {"PNG with eXIf", png({{"eXIf", 3000}, {"IDAT", 20000}})},
        {"animated PNG", png({{"acTL", 8}, {"fcTL", 26}, {"IDAT", 6000}, {"fcTL", 26}, {"fdAT", 6000}})},
        {"PNG with a private chunk and cICP", png({{"cICP", 4}, {"prVt", 900}, {"IDAT", 7000}})},
        {"fragmented MP4", fragmentedMp4()},
        {"JPEG of 27 MB", bigJpeg(27000000, 5)},
    };
    // Each file at a sector start, random bytes between.
    std::mt19937 rng(70);
    const auto noise = [&rng](Bytes& b, size_t to) {
        while (b.size() < to)
            b.push_back(static_cast<uint8_t>(rng()));
    };
    Bytes disk;
    noise(disk, 16 * 512);
    std::vector<std::pair<uint64_t, const std::pair<const char*, Bytes>*>> at;
    for (const auto& f : files) {
        at.emplace_back(disk.size() / 512, &f);
        disk.insert(disk.end(), f.second.begin(), f.second.end());
        noise(disk, (disk.size() / 512 + 8) * 512);
    }
    const auto image = dir / "today.img";
    writeFile(image, disk);
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, disk.size()));
        ASSERT_TRUE(run.v);
        run.run(plain ? CarvingDriver::signatureSearchDiskStartAt
                      : CarvingDriver::signatureSearchDiskPhotoMethodStartAt,
                sigs);
        const auto carved = run.files();
        for (const auto& [sector, f] : at) {
            const auto& [what, bytes] = *f;
            bool whole = false;
            for (auto [it, end] = carved.equal_range(sector); it != end && !whole; ++it) {
                const auto got = recovered::readFile(*run.v, it->second);
                whole = got && got->size() >= bytes.size() &&
                        std::equal(bytes.begin(), bytes.end(), got->begin());
            }
            EXPECT_TRUE(whole) << what << " at sector " << sector;
        }
    }
}

} // namespace
