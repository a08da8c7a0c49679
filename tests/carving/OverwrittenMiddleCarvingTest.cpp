#include <algorithm>
#include <random>
#include <string_view>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "common/ByteOrder.h"
#include "support/LittleEndian.h"

// Whole-disk carving of an older file whose largest element (a movie's media data, a ZIP's
// stored entry, a PNG's image data) a newer whole file was written over from a sector start,
// the older file's start and end intact: only the older file's own checksums may hide what lies
// inside it, so the newer file is listed whole and the older one from its first sector, at its
// length. Left as written (the CRC-32s match), a stored archive or a PNG's chunk holding a file
// keeps it as its own.
namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;
constexpr uint64_t kOlderAt = 64; // the older file's first sector on the disk
constexpr uint64_t kNewerIn = 64; // the newer file's first sector, counted in the older file
constexpr uint64_t kAfter = 64 * kSector;

uint32_t crcOf(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}
void randomBytes(Bytes& b, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(rng()));
}

enum class Older { movie, zip, png };

// Where the element's data begins in the older file.
size_t dataStart(Older kind) {
    switch (kind) {
    case Older::movie:
        return 32; // file type box, then the media data's header
    case Older::zip:
        return 35; // the local header and its name
    case Older::png:
        return 41; // signature, header chunk, the image data's header
    }
    return 0;
}

// The older file around an element holding `data`, its CRC-32s made over `data`.
Bytes olderFile(Older kind, const Bytes& data) {
    Bytes b;
    const auto text = [&b](std::string_view t) { b.insert(b.end(), t.begin(), t.end()); };
    switch (kind) {
    case Older::movie: {
        b.resize(32, 0);
        storeBE32(b.data() + 0, 24);
        std::copy_n("ftypisom\0\0\2\0isommp41", 20, b.begin() + 4);
        storeBE32(b.data() + 24, static_cast<uint32_t>(8 + data.size()));
        std::copy_n("mdat", 4, b.begin() + 28);
        b.insert(b.end(), data.begin(), data.end());
        const size_t moov = b.size();
        b.resize(moov + 8 + 108, 0);
        storeBE32(b.data() + moov, 8 + 108);
        std::copy_n("moov", 4, b.begin() + static_cast<ptrdiff_t>(moov) + 4);
        storeBE32(b.data() + moov + 8, 108);
        std::copy_n("mvhd", 4, b.begin() + static_cast<ptrdiff_t>(moov) + 12);
        break;
    }
    case Older::zip: {
        const uint32_t crc = crcOf(data.data(), data.size()), size = static_cast<uint32_t>(data.size());
        b.resize(30, 0);
        putLE32(b.data() + 0, 0x04034B50);
        putLE16(b.data() + 4, 10);
        putLE32(b.data() + 14, crc);
        putLE32(b.data() + 18, size);
        putLE32(b.data() + 22, size);
        putLE16(b.data() + 26, 5);
        text("a.bin");
        b.insert(b.end(), data.begin(), data.end());
        const size_t central = b.size();
        b.resize(central + 46, 0);
        putLE32(b.data() + central, 0x02014B50);
        putLE16(b.data() + central + 4, 20);
        putLE16(b.data() + central + 6, 10);
        putLE32(b.data() + central + 16, crc);
        putLE32(b.data() + central + 20, size);
        putLE32(b.data() + central + 24, size);
        putLE16(b.data() + central + 28, 5);
        text("a.bin");
        const size_t end = b.size();
        b.resize(end + 22, 0);
        putLE32(b.data() + end, 0x06054B50);
        putLE16(b.data() + end + 8, 1);
        putLE16(b.data() + end + 10, 1);
        putLE32(b.data() + end + 12, static_cast<uint32_t>(end - central));
        putLE32(b.data() + end + 16, static_cast<uint32_t>(central));
        break;
    }
    case Older::png: {
        const Bytes host = sample("png/p05_icon_alpha.png");
        if (host.size() < 33)
            return {};
        b.assign(host.begin(), host.begin() + 33);
        b.resize(37, 0);
        storeBE32(b.data() + 33, static_cast<uint32_t>(data.size()));
        text("IDAT");
        b.insert(b.end(), data.begin(), data.end());
        b.resize(b.size() + 4, 0);
        storeBE32(b.data() + b.size() - 4, crcOf(b.data() + 37, data.size() + 4));
        b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
        break;
    }
    }
    return b;
}

struct Layout {
    Bytes older;
    Bytes newer;
};
// The older file with the newer one at its sector kNewerIn: written over it (overwritten), or
// part of its data when its checksums were made.
Layout layout(Older kind, const Bytes& newer, bool overwritten) {
    Layout l{{}, newer};
    const size_t in = kNewerIn * kSector - dataStart(kind);
    Bytes data;
    randomBytes(data, in + (newer.size() + kSector - 1) / kSector * kSector + kAfter, 71);
    if (!overwritten)
        std::copy(newer.begin(), newer.end(), data.begin() + static_cast<ptrdiff_t>(in));
    l.older = olderFile(kind, data);
    if (overwritten && !l.older.empty())
        std::copy(newer.begin(), newer.end(), l.older.begin() + static_cast<ptrdiff_t>(kNewerIn * kSector));
    return l;
}

// The disk: random bytes, the older file from sector kOlderAt, random bytes, zeros.
Bytes diskOf(const Bytes& older) {
    Bytes disk;
    randomBytes(disk, kOlderAt * kSector, 53);
    disk.insert(disk.end(), older.begin(), older.end());
    randomBytes(disk, 3 * kSector, 54);
    disk.resize(disk.size() + (1u << 20), 0);
    return disk;
}

bool holds(const std::optional<Bytes>& got, const Bytes& want) {
    return got && got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin());
}

struct Case {
    const char* name;
    Older older;
    const char* newer;
};
const Case kCases[] = {
    {"an MP4 over an MP4's media data", Older::movie, "mp4/f05_tiny_noaudio.mp4"},
    {"a JPEG over an MP4's media data", Older::movie, "jpg/j07_800_gray.jpg"},
    {"a ZIP over a ZIP's stored entry", Older::zip, "zip/z03_text_best.zip"},
    {"a JPEG over a ZIP's stored entry", Older::zip, "jpg/j07_800_gray.jpg"},
    {"a PNG over a PNG's image data", Older::png, "png/p02_palette.png"},
    {"a JPEG over a PNG's image data", Older::png, "jpg/j07_800_gray.jpg"},
};

TEST(OverwrittenMiddleCarving, ANewerFileOverAnOlderFilesMiddleIsListedWholeAndTheOlderFromItsStart) {
    if (!corpus::available() || sample("png/p02_palette.png").empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    TempDir dir;
    for (const Case& c : kCases) {
        for (const bool overwritten : {true, false}) {
            const Layout l = layout(c.older, sample(c.newer), overwritten);
            ASSERT_FALSE(l.older.empty() || l.newer.empty()) << c.name;
            const Bytes disk = diskOf(l.older);
            const auto image = dir / "overwritten.img";
            writeFile(image, disk);
            for (const bool plain : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (overwritten ? "" : ", CRCs made over it") +
                             (plain ? ", plain" : ", photo-and-file"));
                DriverRun run(wholeDisk(image, disk.size()));
                ASSERT_TRUE(run.v);
                run.run(wholeDiskDriver(plain),
                        sigs);
                const auto files = run.files();
                ASSERT_EQ(files.count(kOlderAt), 1u);
                const NewDir* older = files.find(kOlderAt)->second;
                EXPECT_TRUE(holds(recovered::readFile(*run.v, older), l.older));
                const auto newer = files.find(kOlderAt + kNewerIn);
                if (overwritten || c.older == Older::movie) {
                    // Nothing vouches for the bytes there: the newer file is listed whole, and
                    // the older one keeps its length (a checker's comes with a margin).
                    ASSERT_NE(newer, files.end());
                    EXPECT_TRUE(holds(recovered::readFile(*run.v, newer->second), l.newer));
                    if (plain) {
                        EXPECT_EQ(older->fileSize, l.older.size());
                    }
                } else if (plain || c.older == Older::zip) {
                    // The older file's CRC-32 vouches for it: one file (the photo method's
                    // checkers look inside a PNG all the same).
                    EXPECT_EQ(newer, files.end());
                    EXPECT_EQ(older->fileSize, l.older.size());
                }
            }
        }
    }
}

} // namespace
