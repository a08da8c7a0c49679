// Whole-disk carving, both methods, of files whose own structure states their end while whole
// files lie inside them: PSDs with their thumbnail at a sector start, a compound file with a
// JPEG in a stream, a JPEG with an MPF second image. Each keeps its length and what lies inside
// is listed beside it; an MPF image that was overwritten or is missing leaves the JPEG at its
// first end.
#include <random>
#include <string_view>

#include "carving/CarvingFixture.h"

namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

void be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
Bytes noise(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng() % 255 + 1); // never a run of zeros
    return b;
}

// A 64 x 64 RGB document whose thumbnail resource holds thumb at a sector start; raw or RLE
// image data of random bytes.
Bytes psd(const Bytes& thumb, bool rle, std::mt19937& rng) {
    Bytes b;
    b.insert(b.end(), {'8', 'B', 'P', 'S'});
    be(b, 1, 2);
    be(b, 0, 6);
    be(b, 3, 2);
    be(b, 64, 4);
    be(b, 64, 4);
    be(b, 8, 2);
    be(b, 3, 2);
    be(b, 0, 4); // colour mode data
    // Resources: a padding one, then the thumbnail (28 bytes of its own header before the JPEG).
    const size_t resources = b.size();
    be(b, 0, 4);
    const size_t jpegAt = 512;
    const size_t pad = jpegAt - (resources + 4 + 12 + 12 + 28);
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    be(b, 4000, 2);
    be(b, 0, 2);
    be(b, pad, 4);
    b.insert(b.end(), pad, ' ');
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    be(b, 1036, 2);
    be(b, 0, 2);
    be(b, 28 + thumb.size() + (thumb.size() & 1), 4);
    for (uint32_t v : {1u, 160u, 120u, 480u, static_cast<uint32_t>(thumb.size()), static_cast<uint32_t>(thumb.size())})
        be(b, v, 4);
    be(b, 24, 2);
    be(b, 1, 2);
    EXPECT_EQ(b.size(), jpegAt);
    b.insert(b.end(), thumb.begin(), thumb.end());
    if (thumb.size() & 1)
        b.push_back(0);
    const size_t length = b.size() - resources - 4;
    for (int i = 0; i < 4; ++i)
        b[resources + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    be(b, 0, 4); // layer and mask information
    be(b, rle ? 1 : 0, 2);
    const size_t rows = 3 * 64;
    if (!rle) {
        const Bytes data = noise(rows * 64, rng);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    for (size_t r = 0; r < rows; ++r)
        be(b, 65, 2);
    for (size_t r = 0; r < rows; ++r) {
        b.push_back(63); // 64 literal bytes
        const Bytes row = noise(64, rng);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// A compound file of 512-byte sectors: each stream in sectors of its own from sector 0 on,
// then the FAT and the directory.
Bytes compoundFile(const std::vector<std::pair<std::u16string, Bytes>>& streams) {
    std::vector<uint32_t> fat;
    Bytes body;
    std::vector<std::pair<uint32_t, uint32_t>> placed; // first sector, size
    for (const auto& [name, data] : streams) {
        const uint32_t first = static_cast<uint32_t>(fat.size()), n = static_cast<uint32_t>((data.size() + 511) / 512);
        for (uint32_t i = 0; i < n; ++i)
            fat.push_back(i + 1 < n ? first + i + 1 : 0xFFFFFFFE);
        body.insert(body.end(), data.begin(), data.end());
        body.resize(fat.size() * 512, 0);
        placed.emplace_back(first, static_cast<uint32_t>(data.size()));
    }
    const uint32_t fatSector = static_cast<uint32_t>(fat.size());
    fat.push_back(0xFFFFFFFD);
    const uint32_t dirSector = static_cast<uint32_t>(fat.size());
    fat.push_back(0xFFFFFFFE);
    Bytes fatBytes;
    for (uint32_t v : fat)
        le(fatBytes, v, 4);
    fatBytes.resize(512, 0xFF);
    Bytes dir;
    const auto entry = [&dir](std::u16string name, uint8_t type, uint32_t right, uint32_t child, uint32_t start,
                              uint32_t size) {
        const size_t at = dir.size();
        name.push_back(0);
        for (char16_t c : name)
            le(dir, c, 2);
        dir.resize(at + 64, 0);
        le(dir, name.size() * 2, 2);
        dir.push_back(type);
        dir.push_back(1);
        le(dir, 0xFFFFFFFF, 4);
        le(dir, right, 4);
        le(dir, child, 4);
        dir.resize(at + 116, 0);
        le(dir, start, 4);
        le(dir, size, 4);
        le(dir, 0, 4);
    };
    entry(u"Root Entry", 5, 0xFFFFFFFF, 1, 0xFFFFFFFE, 0);
    for (size_t i = 0; i < streams.size(); ++i)
        entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF, 0xFFFFFFFF,
              placed[i].first, placed[i].second);
    dir.resize(512, 0);
    Bytes b = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    b.resize(24, 0);
    for (uint32_t v : {0x3Eu, 3u, 0xFFFEu, 9u, 6u})
        le(b, v, 2);
    b.resize(512, 0);
    putLe32(b, 44, 1);
    putLe32(b, 48, dirSector);
    putLe32(b, 56, 4096);
    putLe32(b, 60, 0xFFFFFFFE);
    putLe32(b, 68, 0xFFFFFFFE);
    putLe32(b, 76, fatSector);
    for (size_t i = 1; i < 109; ++i)
        putLe32(b, 76 + 4 * i, 0xFFFFFFFF);
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), fatBytes.begin(), fatBytes.end());
    b.insert(b.end(), dir.begin(), dir.end());
    return b;
}

// first with an MPF index (after its first segment, as cameras write it) that lists second,
// appended at the next sector start; where says where second begins.
Bytes mpf(const Bytes& first, const Bytes& second, size_t& where) {
    const size_t afterFirstSegment = 4 + (size_t{first[4]} << 8 | first[5]);
    Bytes index = {'M', 'P', 'F', 0, 'I', 'I', 42, 0};
    le(index, 8, 4);
    le(index, 3, 2);
    le(index, 0xB000, 2), le(index, 7, 2), le(index, 4, 4), index.insert(index.end(), {'0', '1', '0', '0'});
    le(index, 0xB001, 2), le(index, 4, 2), le(index, 1, 4), le(index, 2, 4);
    le(index, 0xB002, 2), le(index, 7, 2), le(index, 32, 4), le(index, 8 + 2 + 36 + 4, 4);
    le(index, 0, 4);
    const size_t entries = index.size();
    index.resize(entries + 32, 0);
    Bytes b(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(afterFirstSegment));
    be(b, 0xFFE2, 2);
    be(b, index.size() + 2, 2);
    const size_t tiff = b.size() + 4;
    b.insert(b.end(), index.begin(), index.end());
    b.insert(b.end(), first.begin() + static_cast<std::ptrdiff_t>(afterFirstSegment), first.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
    where = b.size();
    putLe32(b, tiff + entries + 16, static_cast<uint32_t>(second.size()));
    putLe32(b, tiff + entries + 20, static_cast<uint32_t>(where - tiff));
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

TEST(KeptLengthsCarving, PsdCompoundFileAndMpfJpegKeepTheirLengthWithWholeFilesInside) {
    const Bytes thumb = sample("jpg/j08_320_small.jpg"), photo = sample("jpg/j07_800_gray.jpg");
    if (thumb.empty() || photo.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    std::mt19937 rng(75);
    size_t second = 0, overSecond = 0, lostSecond = 0;
    const Bytes withImage = mpf(photo, thumb, second);
    Bytes overwritten = mpf(photo, photo, overSecond);
    const size_t newerAt = (overSecond + (overwritten.size() - overSecond) / 2) / 512 * 512;
    std::copy(thumb.begin(), thumb.end(), overwritten.begin() + static_cast<std::ptrdiff_t>(newerAt));
    Bytes missing = mpf(photo, thumb, lostSecond);
    missing.resize(lostSecond);

    struct Fixture {
        const char* what;
        Bytes bytes;
        int keeps;                    // 0: whole; 1: a JPEG ending at its first end
        std::vector<size_t> inside;   // offsets of whole JPEGs inside, each listed beside it
    };
    std::vector<Fixture> fixtures = {
        {"PSD with raw data", psd(thumb, false, rng), 0, {512}},
        {"PSD with RLE data", psd(thumb, true, rng), 0, {512}},
        {"compound file with a JPEG stream", compoundFile({{u"Pictures", photo}, {u"WordDocument", noise(5000, rng)},
                                                          {u"Data", noise(9000, rng)}}),
         0, {512}},
        {"JPEG with an MPF second image", withImage, 0, {}},
        {"MPF JPEG whose second image a newer JPEG overwrote", overwritten, 1, {newerAt}},
        {"MPF JPEG whose second image is missing", missing, 1, {}},
    };
    Bytes disk = noise(16 * 512, rng);
    std::vector<uint64_t> at;
    for (const Fixture& f : fixtures) {
        at.push_back(disk.size() / 512);
        disk.insert(disk.end(), f.bytes.begin(), f.bytes.end());
        const Bytes gap = noise((512 - disk.size() % 512) % 512 + 512 * (2 + rng() % 4), rng);
        disk.insert(disk.end(), gap.begin(), gap.end());
    }
    TempDir dir;
    const auto image = dir / "kept.img";
    writeFile(image, disk);
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, disk.size()));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(plain), sigs);
        const auto carved = run.files();
        for (size_t i = 0; i < fixtures.size(); ++i) {
            const Fixture& f = fixtures[i];
            // The photo checkers of PSD and JPEG give their end with a sector's margin.
            const bool margin = !plain && f.what[0] != 'c';
            const uint64_t whole = f.bytes.size();
            bool kept = false;
            std::string sizes;
            for (auto [it, end] = carved.equal_range(at[i]); it != end; ++it) {
                const auto got = recovered::readFile(*run.v, it->second);
                sizes += std::to_string(it->second->fileSize) + " ";
                if (f.keeps == 1) {
                    // The JPEG ends at its first end: its index segment and the photo's bytes.
                    kept = kept || (got && got->size() >= 4 && it->second->fileSize - (margin ? 512 : 0) < f.bytes.size() &&
                                    (*got)[it->second->fileSize - (margin ? 513 : 1)] == 0xD9);
                } else {
                    kept = kept || (got && got->size() >= whole &&
                                    it->second->fileSize == whole + (margin ? 512 : 0) &&
                                    std::equal(f.bytes.begin(), f.bytes.end(), got->begin()));
                }
            }
            EXPECT_TRUE(kept) << f.what << " at sector " << at[i] << ": carved " << sizes;
            for (const size_t offset : f.inside) {
                const uint64_t sector = at[i] + offset / 512;
                bool listed = false;
                for (auto [it, end] = carved.equal_range(sector); it != end; ++it) {
                    const auto got = recovered::readFile(*run.v, it->second);
                    listed = listed || (got && got->size() >= 3 && (*got)[0] == 0xFF && (*got)[1] == 0xD8);
                }
                EXPECT_TRUE(listed) << "the JPEG inside " << f.what << " at sector " << sector;
            }
        }
    }
}

} // namespace
