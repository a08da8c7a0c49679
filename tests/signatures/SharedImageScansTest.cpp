#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "TestImage.h"
#include "checkers/CheckerImage.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "signatures/checkers/JpgFileCheck.h"
#include "signatures/checkers/PsdFileCheck.h"

// What one pass keeps of the images MPF indexes list, and of the photo method's scans of a PSD's
// image data for a run of zero words: whatever was asked before, in whatever order, each answer
// is the one a fresh validator or checker gives.
namespace {

constexpr uint64_t kSector = 512;

struct Named {
    uint64_t sector; // of the image's first byte
    uint64_t size;
};

// A JFIF JPEG at `at` (a sector) whose MPF index lists images, with a frame of side x side
// pixels (none for 0) and a short scan to its end marker.
Bytes mpfJpeg(uint64_t at, const std::vector<Named>& images, uint16_t side) {
    Bytes b;
    b.be16(0xFFD8).be16(0xFFE0).be16(16).text("JFIF").fill(10, 1);
    const auto entries = static_cast<uint32_t>(16 * (images.size() + 1));
    b.be16(0xFFE2).be16(2 + 4 + 26 + entries).text("MPF").u8(0);
    const uint64_t tiff = b.size();
    b.text("MM").be16(42).be32(8).be16(1).be16(0xB002).be16(7).be32(entries).be32(26).be32(0);
    b.fill(16); // the JPEG itself
    for (const Named& n : images)
        b.be32(0)
            .be32(static_cast<uint32_t>(n.size))
            .be32(static_cast<uint32_t>((n.sector - at) * kSector - tiff))
            .be32(0);
    if (side != 0)
        b.be16(0xFFC0).be16(17).u8(8).be16(side).be16(side).u8(3).fill(9, 1);
    return b.be16(0xFFDA).be16(8).fill(6, 0x30).fill(20, 0x11).be16(0xFFD9);
}

// An image's head: a start of image, an APP0 segment, its start of scan.
Bytes imageHead() {
    return Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).text("JFIF").fill(10, 1).be16(0xFFDA).be16(8).fill(
        6, 0x30);
}

// Images (zeros between, no 0xFF but where laid) and the JPEGs that name them, by sector. F ends
// at its marker; H's marker lies past what a small frame's search window reaches; I's scan meets
// a start of image first; G's segments break; K1 and K2 lie before one end marker.
struct MpfDisk {
    static constexpr uint64_t F = 40, H = 60, I = 250, G = 300, K1 = 320, K2 = 330;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(400 * kSector, 0);
    std::vector<uint64_t> jpegs;

    uint64_t endOf(uint64_t image, uint64_t markerByte) const { return markerByte + 2 - image * kSector; }
    void put(uint64_t byte, const std::vector<uint8_t>& v) {
        std::copy(v.begin(), v.end(), bytes.begin() + static_cast<std::ptrdiff_t>(byte));
    }
    MpfDisk() {
        const uint64_t fEnd = F * kSector + 5000, hEnd = 200 * kSector + 10, iEnd = 270 * kSector,
                       kEnd = 350 * kSector + 7;
        for (const uint64_t s : {F, H, I, uint64_t{260}, K1, K2})
            put(s * kSector, imageHead());
        put(G * kSector, Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).fill(14, 1).be16(0x0011));
        for (const uint64_t e : {fEnd, hEnd, iEnd, kEnd})
            put(e, Bytes().be16(0xFFD9));
        const uint64_t f = endOf(F, fEnd), h = endOf(H, hEnd);
        const std::vector<std::pair<std::vector<Named>, uint16_t>> named = {
            {{{F, f}}, 2000},
            {{{F, f + 1}}, 2000},
            {{{F, f - 1}}, 2000},
            {{{F, 10}}, 2000}, // too short to reach its scan: the walk stops at the limit
            {{{H, 5 * kSector}}, 0},
            {{{H, h}}, 2000},
            {{{I, endOf(I, iEnd)}}, 2000},
            {{{G, 4000}}, 2000},
            {{{K2, endOf(K2, kEnd) + 1}}, 2000},
            {{{K1, endOf(K1, kEnd)}}, 2000},
            {{{F, f}, {H, h}}, 2000},
            {{{F, f}, {G, 100}}, 2000},
        };
        for (size_t j = 0; j < named.size(); ++j) {
            put(j * kSector, mpfJpeg(j, named[j].first, named[j].second));
            jpegs.push_back(j);
        }
    }
};

// The orders in which one validator or checker is asked: as a pass asks, backwards, shuffled.
std::vector<std::vector<uint64_t>> ordersOf(const std::vector<uint64_t>& sectors) {
    std::vector<std::vector<uint64_t>> orders = {sectors, {sectors.rbegin(), sectors.rend()}};
    std::mt19937 rng(83);
    for (int i = 0; i < 4; ++i) {
        orders.push_back(sectors);
        std::shuffle(orders.back().begin(), orders.back().end(), rng);
    }
    return orders;
}

std::string trace(const std::vector<uint64_t>& order) {
    std::string t = "order";
    for (const uint64_t s : order)
        t += " " + std::to_string(s);
    return t;
}

struct Answer {
    bool accepted;
    uint64_t size;
    bool skip;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "{accepted " << a.accepted << ", size " << a.size << ", skip " << a.skip << "}";
}

Answer askJpeg(SigValidator& v, uint64_t block) {
    Sig sig;
    sig.setTypeOfFile(SigTypeJPEG);
    sig.setExtension("jpg");
    const bool accepted = v.runCheckForSig(sig, 0, nullptr, block);
    return {accepted, sig.foundSize(), sig.skipFileSize()};
}

using SharedImageScans = OneFileImage;

TEST_F(SharedImageScans, MpfImageScansAnswerAsFreshOnesInAnyOrder) {
    const MpfDisk disk;
    TestImage image(0, 0, false);
    image.bytes = disk.bytes;
    const auto media = image.open(dir / "mpf.img");
    CheckerImage checkerImage(0);
    checkerImage.bytes = disk.bytes;
    const std::string path = checkerImage.write(dir / "mpf-checker.img");
    CarvingState state;

    std::vector<Answer> plain;
    std::vector<std::optional<uint64_t>> photo;
    for (const uint64_t j : disk.jpegs) {
        SigValidator fresh(wholeImage(media.get()));
        plain.push_back(askJpeg(fresh, j));
        JpgFileCheck check(path, state);
        photo.push_back(askChecker(check, checkerImage, j));
    }
    // Whole with its images where each ends as named; at its first end otherwise.
    const uint64_t first = mpfJpeg(0, {{MpfDisk::F, 1}}, 2000).size();
    const uint64_t withF = MpfDisk::F * kSector + 5002;
    EXPECT_EQ(plain[0].size, withF);
    EXPECT_EQ(plain[1].size, first);
    EXPECT_EQ(plain[5].size, 200 * kSector + 12 - 5 * kSector);
    EXPECT_EQ(plain[9].size, mpfJpeg(9, {{MpfDisk::K1, 1}}, 2000).size()); // K2 starts inside K1's scan
    EXPECT_EQ(plain[10].size, 200 * kSector + 12 - 10 * kSector);
    EXPECT_EQ(photo[0], withF + 512);
    EXPECT_EQ(photo[9], 350 * kSector + 9 - 9 * kSector + 512); // the checker scans on through K2
    EXPECT_EQ(photo[11], mpfJpeg(11, {{MpfDisk::F, 1}, {MpfDisk::G, 1}}, 2000).size() + 512);

    for (const auto& order : ordersOf(disk.jpegs)) {
        SCOPED_TRACE(trace(order));
        SigValidator shared(wholeImage(media.get()));
        JpgFileCheck sharedCheck(path, state);
        for (const uint64_t j : order) {
            EXPECT_EQ(askJpeg(shared, j), plain[j]) << "validator, JPEG at " << j;
            EXPECT_EQ(askChecker(sharedCheck, checkerImage, j), photo[j]) << "checker, JPEG at " << j;
        }
    }
}

// A version-1 bitmap of 56 channels at `at` (a sector) whose layer section leads to image data
// at byte `data` of the disk, their length unstated (raw data of side x side pixels would run past
// the disk; other compressions state none): the photo method scans them for a run of zero words
// as far as its size guess for side x side pixels reaches.
Bytes psdAt(uint64_t at, uint64_t data, uint32_t side) {
    return Bytes()
        .text("8BPS")
        .be16(1)
        .fill(6)
        .be16(56)
        .be32(side)
        .be32(side)
        .be16(1)
        .be16(0)
        .be32(0)
        .be32(0)
        .be32(static_cast<uint32_t>(data - at * kSector - 38));
}

TEST_F(SharedImageScans, PsdZeroRunScansAnswerAsFreshOnesInAnyOrder) {
    // Documents in the first 24 sectors lead into shared image data from sector 32 on: nonzero
    // words with runs of up to 12 zero words among them (no end), now and then 13 (an end),
    // their words starting at every phase of 4 bytes.
    CheckerImage image(1 << 20);
    std::mt19937 rng(104);
    const uint64_t data = 32 * kSector;
    for (uint64_t at = data; at + 64 <= image.bytes.size();) {
        for (int i = 0; i < 4; ++i)
            image.bytes[at++] = static_cast<uint8_t>(rng() % 255 + 1);
        const uint64_t zeros = rng() % 3000 == 0 ? 13 : rng() % 2 == 0 ? 0 : 1 + rng() % 12;
        at += 4 * zeros + (rng() % 7 == 0 ? rng() % 4 : 0); // now and then a shift of phase
    }
    // Twelve zero words that a start inside shortens, thirteen that end the data.
    std::fill_n(image.bytes.begin() + 200000, 48, 0);
    std::fill_n(image.bytes.begin() + 300000, 52, 0);
    const uint64_t starts[] = {200008, 199996, 299990, 300000};
    std::vector<uint64_t> sectors;
    for (uint64_t s = 0; s < 24; ++s) {
        const uint64_t start = s < 20 ? data + rng() % 250000 : starts[s - 20];
        image.put(s * kSector, psdAt(s, start, 600 + 300 * static_cast<uint32_t>(s % 3)));
        sectors.push_back(s);
    }
    const std::string path = image.write(dir / "psd.img");
    CarvingState state;
    std::vector<std::optional<uint64_t>> fresh;
    std::vector<bool> guessed;
    for (const uint64_t s : sectors) {
        PsdFileCheck check(path, state);
        state.sizeGuessed = false;
        fresh.push_back(askChecker(check, image, s));
        guessed.push_back(state.sizeGuessed);
        ASSERT_TRUE(fresh.back().has_value()) << s;
    }
    // Some scans meet a run, some their limit.
    EXPECT_NE(std::count(guessed.begin(), guessed.end(), true), 0);
    EXPECT_NE(std::count(guessed.begin(), guessed.end(), false), 0);
    EXPECT_EQ(fresh[23], 300048 - 23 * kSector + 512);
    for (const auto& order : ordersOf(sectors)) {
        SCOPED_TRACE(trace(order));
        PsdFileCheck shared(path, state);
        for (const uint64_t s : order) {
            state.sizeGuessed = false;
            EXPECT_EQ(askChecker(shared, image, s), fresh[s]) << "PSD at " << s;
            EXPECT_EQ(state.sizeGuessed, guessed[s]) << "PSD at " << s;
        }
    }
}

} // namespace
