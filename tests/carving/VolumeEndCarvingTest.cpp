#include <cstdio>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"

// Whole-disk carving with both methods where a walk meets lengths that would wrap, and where a
// file ends in the volume's last sectors.
namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;

void putLE(Bytes& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A RAR marker, main header and a 40-byte file header of a large file (its packed size in 64
// bits), each with its check value: 60 bytes.
Bytes rarWithPackedSize(uint64_t packed) {
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    const auto block = [&b](uint8_t type, uint16_t flags, uint16_t size, uint64_t data) {
        const size_t at = b.size();
        b.resize(at + size, 0);
        b[at + 2] = type;
        putLE(b, at + 3, flags, 2);
        putLE(b, at + 5, size, 2);
        if (flags & 0x8000) {
            putLE(b, at + 7, data & 0xFFFFFFFF, 4);
            putLE(b, at + 32, data >> 32, 4);
        }
        putLE(b, at, crc32(0, b.data() + at + 2, size - 2u), 2);
    };
    block(0x73, 0, 13, 0);
    block(0x74, 0x8100, 40, packed);
    return b;
}

// A disk of `sectors` zeros with each piece at its sector.
std::filesystem::path layOut(const std::filesystem::path& image, uint64_t sectors,
                             const std::vector<std::pair<uint64_t, const Bytes*>>& pieces) {
    Bytes disk(sectors * kSector, 0);
    for (const auto& [sector, bytes] : pieces)
        std::copy(bytes->begin(), bytes->end(), disk.begin() + static_cast<ptrdiff_t>(sector * kSector));
    writeFile(image, disk);
    return image;
}

// The files carved at a sector, their sizes and whether they hold `expected` from their start.
struct Carved {
    std::vector<uint64_t> sizes;
    bool holds = false;
};
Carved carvedAt(const DriverRun& run, uint64_t sector, const Bytes& expected) {
    Carved c;
    const auto files = run.files();
    for (auto [it, to] = files.equal_range(sector); it != to; ++it) {
        c.sizes.push_back(it->second->fileSize);
        const auto bytes = recovered::readFile(*run.v, it->second);
        c.holds |= bytes && bytes->size() >= expected.size() && std::equal(expected.begin(), expected.end(), bytes->begin());
    }
    return c;
}

TEST(VolumeEndCarving, LengthsThatWouldWrapEndTheWalk) {
    const Bytes jpeg = sample("jpg/j08_320_small.jpg");
    if (jpeg.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    TempDir dir;
    // The file block's packed size wraps onto itself (20 + 40 + 2^64 - 40) or onto the main
    // header before it (20 + 40 + 2^64 - 53 = 7).
    for (const uint64_t packed : {~uint64_t{0} - 39, ~uint64_t{0} - 52}) {
        const Bytes rar = rarWithPackedSize(packed);
        ASSERT_EQ(rar.size(), 60u);
        const auto image = layOut(dir / "disk.img", 4096, {{100, &rar}, {200, &jpeg}});
        for (const bool plain : {true, false}) {
            SCOPED_TRACE(std::to_string(packed) + (plain ? " plain" : " photo-and-file"));
            DriverRun run(wholeDisk(image, 4096 * kSector));
            ASSERT_TRUE(run.v);
            run.run(wholeDiskDriver(plain),
                    sigs);
            // The archive is kept to where a later file begins; the JPEG behind it is whole.
            const Carved rarFile = carvedAt(run, 100, rar);
            ASSERT_EQ(rarFile.sizes.size(), 1u);
            EXPECT_TRUE(rarFile.holds);
            EXPECT_LE(rarFile.sizes.front(), 100 * kSector);
            const Carved after = carvedAt(run, 200, jpeg);
            EXPECT_TRUE(after.holds);
            if (plain) {
                EXPECT_EQ(after.sizes, std::vector<uint64_t>{jpeg.size()});
            }
        }
    }
}

// A volume of 1,000 sectors; each file placed so that it ends on the volume's last sector, or
// starts in its last 63 (the search's last chunk is shorter than 64 sectors).
TEST(VolumeEndCarving, EndsInTheLastSectorsAreFound) {
    if (corpus::carveSample("zip/z05_with_comment.zip").empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    constexpr uint64_t kVolume = 1000;
    TempDir dir;
    struct Case {
        std::string file;
        bool photoFindsTheEnd; // the photo-and-file method's own checker ends it by its bytes too
    };
    const Case cases[] = {
        {"zip/z05_with_comment.zip", false}, {"zip/z03_text_best.zip", false},
        {"pdf/pdf_gs_license.pdf", false},   {"pdf/pdf_img2pdf_2pages.pdf", false},
        {"jpg/j08_320_small.jpg", true},     {"jpg/j07_800_gray.jpg", true},
    };
    for (const Case& c : cases) {
        const Bytes file = sample(c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        const uint64_t sectors = (file.size() + kSector - 1) / kSector;
        std::vector<uint64_t> starts = {kVolume - sectors};
        if (sectors < 62)
            starts.push_back(kVolume - 63);
        for (const uint64_t start : starts) {
            const auto image = layOut(dir / "disk.img", kVolume, {{start, &file}});
            for (const bool plain : {true, false}) {
                SCOPED_TRACE(c.file + " at " + std::to_string(start) + (plain ? " plain" : " photo-and-file"));
                DriverRun run(wholeDisk(image, kVolume * kSector));
                ASSERT_TRUE(run.v);
                run.run(wholeDiskDriver(plain),
                        sigs);
                const Carved got = carvedAt(run, start, file);
                std::printf("%-28s at %4llu %-14s", c.file.c_str(), static_cast<unsigned long long>(start),
                            plain ? "plain" : "photo-and-file");
                for (const uint64_t s : got.sizes)
                    std::printf(" %llu", static_cast<unsigned long long>(s));
                std::printf(" for %zu\n", file.size());
                EXPECT_TRUE(got.holds);
                if (plain || !c.photoFindsTheEnd) {
                    EXPECT_EQ(got.sizes, std::vector<uint64_t>{file.size()});
                }
            }
        }
    }
}

} // namespace
