#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

// The movie and PNG walks of one validator share where they went: whatever walks ran before, in
// whatever order, each answer is the one a validator that never walked before gives.
namespace {

constexpr uint32_t kSector = 512;

void put(std::vector<uint8_t>& b, size_t at, uint32_t be, const char* type) {
    storeBE32(b.data() + at, be);
    std::copy_n(type, 4, b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

// A sector that begins with a PNG of 1 by 1 pixels, its header chunk whole.
std::vector<uint8_t> pngSector() {
    std::vector<uint8_t> b(kSector, 0);
    std::copy_n("\x89PNG\r\n\x1a\n", 8, b.begin());
    put(b, 8, 13, "IHDR");
    storeBE32(b.data() + 16, 1);
    storeBE32(b.data() + 20, 1);
    b[24] = 8;
    b[25] = 2;
    return b;
}

struct Answer {
    bool accepted;
    uint64_t size;
    bool skip;
    bool claimed;
    uint64_t confirmed;
    bool operator==(const Answer&) const = default;
};

Answer ask(SigValidator& v, uint64_t block, uint32_t type, uint32_t budgetMB) {
    Sig sig;
    sig.setTypeOfFile(type);
    sig.setExtension(type == SigTypePNG ? "png" : "mov");
    sig.setDefaultSize(budgetMB);
    const bool accepted = v.runCheckForSig(sig, 0, nullptr, block);
    return {accepted, sig.foundSize(), sig.skipFileSize(), v.endClaimed(), v.confirmedBytes()};
}

using SharedWalks = OneFileImage;

TEST_F(SharedWalks, AnswerAsAFreshWalk) {
    // Sectors 0 to 2999: a PNG whose text chunk ends inside the next sector's text chunk, so that
    // each walk runs through the ones after it (to 2499, where a shorter chunk leads into zeros:
    // 1.25 MiB, which a budget of 1 MiB cuts). Then movie
    // headers whose free atom leads into the next sector's, some sectors of random bytes among
    // them, two sectors whose file type box fills them, and a movie atom to the disk's end.
    TestImage image(4096, 9, true);
    for (uint64_t s = 0; s < 3000; ++s) {
        std::vector<uint8_t> b = pngSector();
        put(b, 33, s == 2499 ? 400 : 500, "tEXt");
        image.place(s, b);
    }
    for (uint64_t s = 3000; s < 4000; ++s) {
        std::vector<uint8_t> b(kSector, 0);
        if (s % 50 == 7) {
            put(b, 0, kSector, "ftyp");
        } else if (s % 90 != 3) {
            put(b, 0, 24, "ftyp");
            std::copy_n("qt  ", 4, b.begin() + 8);
            put(b, 24, s % 300 == 5 ? 1000 : kSector, "free");
        }
        image.place(s, b);
    }
    {
        std::vector<uint8_t> b(kSector, 0);
        put(b, 0, 96 * kSector, "moov");
        image.place(4000, b);
    }
    const auto media = image.open(dir / "walks.img");
    const auto fresh = [&](uint64_t block, uint32_t type, uint32_t budget) {
        SigValidator v(wholeImage(media.get()));
        return ask(v, block, type, budget);
    };
    const struct {
        const char* what;
        uint64_t from, to;
        uint32_t type;
        uint32_t budgetMB;
    } runs[] = {{"png, budget past the chain", 0, 3000, SigTypePNG, 20},
                {"png, budget cuts the chain", 0, 3000, SigTypePNG, 1},
                {"movies", 3000, 4001, SigTypeMOV, 500}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        // In the order of a pass; then in a shuffled order, as no pass goes, to the same answers.
        std::vector<uint64_t> order;
        for (uint64_t s = r.from; s < r.to; ++s)
            order.push_back(s);
        SigValidator inPass(wholeImage(media.get()));
        std::map<uint64_t, Answer> answers;
        for (const uint64_t s : order)
            answers.emplace(s, ask(inPass, s, r.type, r.budgetMB));
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        order.resize(400);
        for (const uint64_t s : {uint64_t{0}, uint64_t{2499}, uint64_t{3001}, uint64_t{4000}})
            if (s >= r.from && s < r.to)
                order.push_back(s);
        SigValidator shuffled(wholeImage(media.get()));
        for (const uint64_t s : order)
            EXPECT_EQ(ask(shuffled, s, r.type, r.budgetMB), answers.at(s)) << "sector " << s;
        int compared = 0;
        for (uint64_t s = r.from; s < r.to; ++s) {
            if (s % 37 == 0 || s == 2499 || s % 50 == 6 || s == 4000) {
                EXPECT_EQ(answers.at(s), fresh(s, r.type, r.budgetMB)) << "sector " << s;
                ++compared;
            }
        }
        EXPECT_GT(compared, 20);
    }
    // What the shared walks found, as a fresh walk finds it: a budget of 1 MiB cuts the chain, a
    // PNG walk that lands on zeros ends there, a movie walk ends at a file type box at a sector
    // start and at the volume's end.
    EXPECT_EQ(fresh(0, SigTypePNG, 1).size, 2048 * kSector + 33);
    EXPECT_EQ(fresh(0, SigTypePNG, 20).size, 2499 * kSector + 445);
    EXPECT_EQ(fresh(3001, SigTypeMOV, 500).size, 6 * kSector);
    EXPECT_EQ(fresh(4000, SigTypeMOV, 500).size, 96 * kSector);
}

TEST_F(SharedWalks, ChainsPastAnyCapAnswerAsAFreshWalk) {
    // Two regions of 7000 sectors, zeros after each: a PNG in every sector with two interleaved
    // chains of text chunks, then a movie atom in every sector with two of free atoms; each
    // chain jumps the next sector's header, so walks from even and odd sectors never meet and
    // the pass's walks step on some 270,000 and 430,000 positions. In the order of a pass,
    // every walk answers as a fresh one.
    constexpr uint64_t kRegion = 7000;
    TestImage image(2 * kRegion + 2, 0, false);
    for (uint64_t s = 0; s < kRegion; ++s) {
        std::vector<uint8_t> png = pngSector(), movie(kSector, 0);
        for (size_t at = 33; at <= 489; at += 24)
            put(png, at, at == 489 ? 56 : 12, "tEXt");
        for (size_t at = 45; at <= 477; at += 24)
            put(png, at, at == 477 ? 56 : 12, "tEXt");
        put(movie, 0, 8, "moov");
        for (size_t at = 8; at <= 488; at += 16)
            put(movie, at, at == 488 ? 40 : 16, "free");
        for (size_t at = 16; at <= 496; at += 16)
            put(movie, at, at == 496 ? 24 : 16, "free");
        image.place(s, png);
        image.place(kRegion + 1 + s, movie);
    }
    const auto media = image.open(dir / "chains.img");
    SigValidator inPass(wholeImage(media.get()));
    std::map<uint64_t, Answer> answers;
    for (uint64_t s = 0; s < kRegion; ++s)
        answers.emplace(s, ask(inPass, s, SigTypePNG, 20));
    for (uint64_t s = kRegion + 1; s <= 2 * kRegion; ++s)
        answers.emplace(s, ask(inPass, s, SigTypeMOV, 500));
    for (const uint64_t s : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{4321}, kRegion - 2, kRegion - 1,
                             kRegion + 1, kRegion + 2, kRegion + 3, kRegion + 5678, 2 * kRegion}) {
        SigValidator fresh(wholeImage(media.get()));
        const Answer a = ask(fresh, s, s < kRegion ? SigTypePNG : SigTypeMOV, s < kRegion ? 20 : 500);
        EXPECT_EQ(answers.at(s), a) << "sector " << s;
        EXPECT_TRUE(a.accepted) << "sector " << s;
    }
    // Each chain runs to its region's end.
    EXPECT_EQ(answers.at(0).size, kRegion * kSector + 33);
    EXPECT_EQ(answers.at(kRegion + 1).size, kRegion * kSector + 8);
}

} // namespace
