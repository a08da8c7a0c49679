// Whole-disk carving, both methods, of pictures and movies as current devices write them (PNGs
// with newer chunk types, an animated PNG, a fragmented MP4, a JPEG past 25 MiB), and of files
// cut short whose stated lengths reach over whole files: a file read to its end cuts the claim
// where it begins; a RAW photo keeps its own over the pictures inside it (its previews).
#include <functional>
#include <random>
#include <string_view>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"

namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;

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

// Carves image whole-disk with each method in turn; check judges what was filed.
void carveBothWays(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(DriverRun&, bool plain)>& check) {
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, size));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(plain),
                sigs);
        check(run, plain);
    }
}
// Whether node's bytes begin with want.
bool holds(DriverRun& run, const NewDir* node, const Bytes& want) {
    const auto got = node ? recovered::readFile(*run.v, node) : std::nullopt;
    return got && got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin());
}

TEST(TodaysFilesCarving, PicturesAndFragmentedMoviesComeOutWholeInBothMethods) {
    TempDir dir;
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
    carveBothWays(image, disk.size(), [&](DriverRun& run, bool) {
        const auto carved = run.files();
        for (const auto& [sector, f] : at) {
            const auto& [what, bytes] = *f;
            bool whole = false;
            for (auto [it, end] = carved.equal_range(sector); it != end && !whole; ++it)
                whole = holds(run, it->second, bytes);
            EXPECT_TRUE(whole) << what << " at sector " << sector;
        }
    });
}

TEST(TodaysFilesCarving, AWholeJpegEndsACutPngOrMovieAndNotARawPhoto) {
    const Bytes png = sample("png/p05_icon_alpha.png"), jpeg = sample("jpg/j08_320_small.jpg"),
                raw = sample("dng/ex_IMG_1361.dng");
    if (png.size() < 33 || jpeg.empty() || raw.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";

    // A PNG whose IDAT states 4 MiB after 2,000 bytes, and an MP4 whose mdat does after 3,000.
    Bytes cutPng(png.begin(), png.begin() + 33);
    be32(cutPng, 4u << 20);
    text(cutPng, "IDAT");
    cutPng.resize(cutPng.size() + 2000, 0x5A);
    Bytes cutMovie;
    be32(cutMovie, 24);
    text(cutMovie, "ftypisom");
    be32(cutMovie, 0x200);
    text(cutMovie, "isommp41");
    be32(cutMovie, 8 + 108);
    text(cutMovie, "moov");
    be32(cutMovie, 108);
    text(cutMovie, "mvhd");
    cutMovie.resize(cutMovie.size() + 100, 0);
    be32(cutMovie, 4u << 20);
    text(cutMovie, "mdat");
    cutMovie.resize(cutMovie.size() + 3000, 0x3C);

    std::mt19937 rng(71);
    Bytes disk;
    const auto noise = [&](size_t sectors) {
        for (size_t i = 0; i < sectors * kSector; ++i)
            disk.push_back(static_cast<uint8_t>(rng()));
    };
    // Each piece from a sector start; the JPEGs right after the cut files, inside their claims.
    const auto put = [&](const Bytes& b) {
        const uint64_t sector = disk.size() / kSector;
        disk.insert(disk.end(), b.begin(), b.end());
        disk.resize((disk.size() + kSector - 1) / kSector * kSector, 0);
        return sector;
    };
    noise(16);
    const uint64_t rawAt = put(raw);
    const uint64_t jpegAfterRaw = put(jpeg);
    noise(4);
    const uint64_t pngAt = put(cutPng);
    const uint64_t jpegAfterPng = put(jpeg);
    noise(4);
    const uint64_t movieAt = put(cutMovie);
    const uint64_t jpegAfterMovie = put(jpeg);
    noise(4);
    disk.resize(disk.size() + (5u << 20), 0);
    TempDir dir;
    const auto image = dir / "cut.img";
    writeFile(image, disk);

    carveBothWays(image, disk.size(), [&](DriverRun& run, bool plain) {
        const auto files = run.files();
        const auto at = [&](uint64_t sector) -> const NewDir* {
            const auto it = files.find(sector);
            return it == files.end() ? nullptr : it->second;
        };
        ASSERT_NE(at(pngAt), nullptr);
        EXPECT_EQ(at(pngAt)->fileSize, (jpegAfterPng - pngAt) * kSector);
        ASSERT_NE(at(movieAt), nullptr);
        EXPECT_EQ(at(movieAt)->fileSize, (jpegAfterMovie - movieAt) * kSector);
        EXPECT_TRUE(holds(run, at(jpegAfterPng), jpeg));
        EXPECT_TRUE(holds(run, at(jpegAfterMovie), jpeg));
        // The RAW photo's length reaches past the JPEG after it, as a preview inside one does: it
        // keeps it.
        EXPECT_TRUE(holds(run, at(rawAt), raw));
        EXPECT_TRUE(holds(run, at(jpegAfterRaw), jpeg));
        if (const NewDir* dng = at(rawAt); dng && !plain) {
            EXPECT_GT(dng->fileSize, (jpegAfterRaw - rawAt) * kSector);
        }
    });
}

// A TIFF whose strips end past its row's default size (50 MB) yet inside the disk: the plain
// search keeps that pointed end whole with either table, jumps none of it, and finds the newer
// files written inside its span (as over a stale header's far pointers) and after it.
TEST(TodaysFilesCarving, APointedTiffEndPastTheDefaultSizeIsKeptAndHidesNothing) {
    const Bytes jpeg = sample("jpg/j08_320_small.jpg");
    if (jpeg.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    constexpr uint64_t kTiffAt = 16, kStrip = uint64_t{56} << 20, kStripBytes = uint64_t{1} << 20;
    constexpr uint64_t kDisk = uint64_t{64} << 20;
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    const auto le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const auto& [tag, value] : {std::pair{273u, kStrip}, std::pair{279u, kStripBytes}}) {
        le(tag, 2), le(4, 2), le(1, 4), le(value, 4);
    }
    le(0, 4);
    const std::vector<uint64_t> jpegsAt = {200, (uint64_t{30} << 20) / kSector, (uint64_t{58} << 20) / kSector};

    TempDir dir;
    const auto image = dir / "tiff.img";
    {
        std::ofstream out(image, std::ios::binary);
        const auto put = [&](uint64_t sector, const Bytes& b) {
            out.seekp(static_cast<std::streamoff>(sector * kSector));
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        };
        put(kTiffAt, tiff);
        for (const uint64_t at : jpegsAt)
            put(at, jpeg);
    }
    std::filesystem::resize_file(image, kDisk);

    for (const char* table : {"Sig_FR", "Sig_AL"}) {
        SCOPED_TRACE(table);
        DriverRun run(wholeDisk(image, kDisk));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(true), signatures(table));
        const auto files = run.files();
        const auto at = [&](uint64_t sector) -> const NewDir* {
            const auto it = files.find(sector);
            return it == files.end() ? nullptr : it->second;
        };
        ASSERT_NE(at(kTiffAt), nullptr);
        EXPECT_EQ(at(kTiffAt)->fileSize, kStrip + kStripBytes);
        for (const uint64_t j : jpegsAt)
            EXPECT_TRUE(holds(run, at(j), jpeg)) << "the JPEG at sector " << j;
    }
}

} // namespace
