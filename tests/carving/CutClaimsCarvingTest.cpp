// Whole-disk carving, both methods, of files cut short whose stated lengths reach over whole
// files: a file read to its end cuts the claim where it begins; a RAW photo keeps its own over
// the pictures inside it (its previews).
#include <random>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"

namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;

Bytes sample(const char* file) {
    const auto p = corpus::carveSample(file);
    return p.empty() ? Bytes{} : readBytes(p);
}
void be32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

TEST(CutClaimsCarving, AWholeJpegEndsACutPngOrMovieAndNotARawPhoto) {
    const Bytes png = sample("png/p05_icon_alpha.png"), jpeg = sample("jpg/j08_320_small.jpg"),
                raw = sample("dng/ex_IMG_1361.dng");
    if (png.size() < 33 || jpeg.empty() || raw.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";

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

    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, disk.size()));
        ASSERT_TRUE(run.v);
        run.run(plain ? CarvingDriver::signatureSearchDiskStartAt
                      : CarvingDriver::signatureSearchDiskPhotoMethodStartAt,
                sigs);
        const auto files = run.files();
        const auto at = [&](uint64_t sector) -> const NewDir* {
            const auto it = files.find(sector);
            return it == files.end() ? nullptr : it->second;
        };
        const auto holds = [&](const NewDir* node, const Bytes& want) {
            const auto got = node ? recovered::readFile(*run.v, node) : std::nullopt;
            return got && got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin());
        };
        ASSERT_NE(at(pngAt), nullptr);
        EXPECT_EQ(at(pngAt)->fileSize, (jpegAfterPng - pngAt) * kSector);
        ASSERT_NE(at(movieAt), nullptr);
        EXPECT_EQ(at(movieAt)->fileSize, (jpegAfterMovie - movieAt) * kSector);
        EXPECT_TRUE(holds(at(jpegAfterPng), jpeg));
        EXPECT_TRUE(holds(at(jpegAfterMovie), jpeg));
        // The RAW photo's length reaches past the JPEG after it, as a preview inside one does: it
        // keeps it.
        EXPECT_TRUE(holds(at(rawAt), raw));
        EXPECT_TRUE(holds(at(jpegAfterRaw), jpeg));
        if (const NewDir* dng = at(rawAt); dng && !plain) {
            EXPECT_GT(dng->fileSize, (jpegAfterRaw - rawAt) * kSector);
        }
    }
}

} // namespace
