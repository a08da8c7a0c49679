// Whole-disk carving, both methods, of files whose own structure holds a whole file of another
// kind from a sector start: an icon file's PNG element, a PNG in a GIF's comment. Where the
// outer file's structure was walked to the end it states, it keeps its length and the inner
// file is listed beside it (a GIF read to its trailer keeps a comment's file as its own in plain
// carving); where the walk does not reach that end, the stated length is a claim the inner file
// cuts.
#include <random>
#include <string_view>

#include <zlib.h>

#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "common/ByteOrder.h"

namespace {

using namespace carvetest;
using Bytes = std::vector<uint8_t>;

constexpr size_t kSector = 512;

void be32(Bytes& b, size_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void append(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}
void noise(Bytes& b, size_t to, std::mt19937& rng) {
    while (b.size() < to)
        b.push_back(static_cast<uint8_t>(rng()));
}
size_t toSectorStart(size_t at) {
    return (kSector - at % kSector) % kSector;
}

// Where the inner file begins in the outer one.
struct Outer {
    Bytes file;
    size_t inner = 0;
};

// An icon file: the first element of a real one, a filler element, then `png` as an ic07
// element whose data begins at a sector start, then 3,000 bytes more. A stated length 8 bytes
// past the elements is not confirmed by them.
Outer icns(const Bytes& real, const Bytes& png, bool brokenChain, std::mt19937& rng) {
    Outer m;
    Bytes& b = m.file;
    append(b, "icns");
    be32(b, 0);
    const size_t is32 = loadBE32(real.data() + 12);
    b.insert(b.end(), real.begin() + 8, real.begin() + 8 + static_cast<ptrdiff_t>(is32));
    const size_t fill = toSectorStart(b.size() + 16);
    append(b, "info");
    be32(b, 8 + fill);
    b.resize(b.size() + fill, 0);
    append(b, "ic07");
    be32(b, 8 + png.size());
    m.inner = b.size();
    b.insert(b.end(), png.begin(), png.end());
    append(b, "ic08");
    be32(b, 8 + 3000);
    noise(b, b.size() + 3000, rng);
    const size_t length = b.size() + (brokenChain ? 8 : 0);
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return m;
}

// A 1 x 1 grey PNG: small enough for one sub-block of a GIF's comment.
Bytes tinyPng() {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&b](std::string_view type, const Bytes& data) {
        be32(b, data.size());
        const size_t from = b.size();
        append(b, type);
        b.insert(b.end(), data.begin(), data.end());
        be32(b, crc32(0, b.data() + from, static_cast<uInt>(b.size() - from)));
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    Bytes idat(64);
    uLongf packed = idat.size();
    const Bytes row = {0, 0x80};
    compress(idat.data(), &packed, row.data(), row.size());
    idat.resize(packed);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return b;
}

// A real GIF with two comments before its trailer: the first's sub-blocks run to where the
// second's data, `inside`, begins at a sector start.
Outer gifWithComment(const Bytes& gif, const Bytes& inside) {
    Outer m;
    Bytes& b = m.file;
    b.assign(gif.begin(), gif.end() - 1);
    b.insert(b.end(), {0x21, 0xFE});
    size_t left = toSectorStart(b.size() + 4);
    if (left < 2)
        left += kSector;
    for (; left > 256; left -= 201) {
        b.push_back(200);
        b.resize(b.size() + 200, 'c');
    }
    b.push_back(static_cast<uint8_t>(left - 1));
    b.resize(b.size() + left - 1, 'c');
    b.insert(b.end(), {0x00, 0x21, 0xFE, static_cast<uint8_t>(inside.size())});
    m.inner = b.size();
    b.insert(b.end(), inside.begin(), inside.end());
    b.insert(b.end(), {0x00, 0x3B});
    return m;
}

bool holds(DriverRun& run, const NewDir* node, const Bytes& want) {
    const auto got = node ? recovered::readFile(*run.v, node) : std::nullopt;
    return got && got->size() >= want.size() && std::equal(want.begin(), want.end(), got->begin());
}

TEST(EmbeddedFilesCarving, AFileWalkedToItsStatedEndKeepsItsLengthWithTheFileInsideListedBeside) {
    const Bytes realIcns = sample("icns/i01_16-128.icns"), png = sample("png/p05_icon_alpha.png"),
                gif = sample("gif/g06_tiny.gif");
    if (realIcns.size() < 800 || png.empty() || gif.empty())
        GTEST_SKIP() << "the carve samples of the shared corpus are absent (" << corpus::root() << ")";
    const SigNode::List sigs = signatures("Sig_AL");
    ASSERT_FALSE(sigs.empty()) << "the build made no Sig_AL";
    std::mt19937 rng(75);
    const Bytes tiny = tinyPng();

    struct Case {
        const char* name;
        Outer outer;
        Bytes inner;
        bool kept;         // the outer file keeps its length
        bool listedPlain;  // the inner file is listed in plain carving
    };
    const Case cases[] = {
        {"an icon file's PNG element", icns(realIcns, png, false, rng), png, true, true},
        {"a PNG in a GIF's comment", gifWithComment(gif, tiny), tiny, true, false},
        {"an icon file whose elements end short", icns(realIcns, png, true, rng), png, false, true},
    };
    Bytes disk;
    noise(disk, 16 * kSector, rng);
    std::vector<size_t> at;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.outer.file.empty()) << c.name;
        ASSERT_EQ(c.outer.inner % kSector, 0u) << c.name;
        ASSERT_TRUE(std::equal(c.inner.begin(), c.inner.end(), c.outer.file.begin() + static_cast<ptrdiff_t>(c.outer.inner)))
            << c.name;
        at.push_back(disk.size() / kSector);
        disk.insert(disk.end(), c.outer.file.begin(), c.outer.file.end());
        noise(disk, (disk.size() / kSector + 8) * kSector, rng);
    }
    disk.resize(disk.size() + (1u << 18), 0);
    TempDir dir;
    const auto image = dir / "embedded.img";
    writeFile(image, disk);

    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "photo-and-file");
        DriverRun run(wholeDisk(image, disk.size()));
        ASSERT_TRUE(run.v);
        run.run(wholeDiskDriver(plain), sigs);
        const auto files = run.files();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const size_t innerAt = at[i] + c.outer.inner / kSector;
            ASSERT_EQ(files.count(at[i]), 1u);
            const NewDir* outer = files.find(at[i])->second;
            if (c.kept) {
                EXPECT_TRUE(holds(run, outer, c.outer.file));
                // A checker's end comes with a margin; a validator's is exact.
                EXPECT_LE(outer->fileSize, c.outer.file.size() + kSector);
            } else {
                EXPECT_EQ(outer->fileSize, (innerAt - at[i]) * kSector);
            }
            const auto inner = files.find(innerAt);
            if (plain && !c.listedPlain) {
                EXPECT_EQ(inner, files.end());
            } else {
                ASSERT_NE(inner, files.end());
                EXPECT_TRUE(holds(run, inner->second, c.inner));
            }
        }
    }
}

} // namespace
