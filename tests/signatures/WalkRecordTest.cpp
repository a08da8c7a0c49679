#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <random>

#include "signatures/WalkRecord.h"

// The record on its own, under walks written as its owners write them, over a model disk whose
// walks from even and odd sectors never meet: a header in every sector, then two interleaved
// chains of 16-byte steps (own chain at 8 + 16j, the other at 16 + 16j), each jumping the next
// sector's header into the other set. Far more positions than any fixed cap would hold.
namespace {

constexpr uint64_t kSector = 512;

struct Disk {
    uint64_t sectors;
    // Where a walk goes from a header at p; none where no header lies.
    std::optional<uint64_t> next(uint64_t p) const {
        const uint64_t k = p / kSector, off = p % kSector;
        if (k >= sectors || off < 8 || off % 8 != 0 || off > 496)
            return std::nullopt;
        if (off == 488)
            return (k + 1) * kSector + 16;
        if (off == 496)
            return (k + 1) * kSector + 8;
        return p + 16;
    }
    // Where the walk from sector k's header ends: past the last sector of its chain.
    uint64_t endFrom(uint64_t k) const {
        const uint64_t last = sectors - 1;
        return (last + 1) * kSector + ((last - k) % 2 == 0 ? 16 : 8);
    }
};

struct Answer {
    uint64_t at;
    bool cut;
    uint64_t unvouched; // the first unvouched byte the walk found, or was told of
    bool operator==(const Answer&) const = default;
};

// Whether what the step from p jumps is vouched for by nothing, once checked (one step in
// eight, the check failing at the byte after the header).
bool unvouchedStep(uint64_t p) {
    return (p * 0x9E3779B97F4A7C15ull) >> 61 == 5;
}

// A walk from sector k's header that goes on below start + cap (below `bound` when given), sharing through
// record if any; reads counts the headers it read. A step is checked only once the header it leads to is seen
// valid, as a checksum after the data is (the last step of a walk is never checked).
Answer walk(WalkRecord* record, const Disk& disk, uint64_t k, uint64_t cap, uint64_t& reads,
            std::optional<uint64_t> until = std::nullopt) {
    const uint64_t start = k * kSector;
    const uint64_t bound = until ? *until : cap > UINT64_MAX - start ? UINT64_MAX : start + cap;
    if (record)
        record->startsAt(start);
    uint64_t p = start + 8;
    bool cut = false;
    uint64_t unvouched = WalkRecord::kNone;
    std::optional<uint64_t> unchecked; // the last step, where it started
    const auto check = [&] {
        if (unchecked && unvouchedStep(*unchecked)) {
            unvouched = std::min(unvouched, *unchecked + 1);
            if (record)
                record->unvouchedAt(*unchecked + 1);
        }
        unchecked.reset();
    };
    bool readHere = false;
    for (;;) {
        if (p >= bound) {
            cut = true;
            break;
        }
        if (record && !readHere) {
            if (const auto known = record->from(p, bound, true)) {
                check();
                unvouched = std::min(unvouched, known->unvouched);
                p = known->at;
                if (known->readOn) {
                    readHere = true;
                    continue;
                }
                if (!known->cutBy)
                    break;
                unchecked = known->a;
                continue;
            }
        }
        readHere = false;
        ++reads;
        const auto next = disk.next(p);
        if (!next)
            break;
        check();
        if (record)
            record->steppedOn(p);
        unchecked = p;
        p = *next;
    }
    if (record)
        record->walked(cut ? WalkRecord::cutAt(p, bound, unchecked.value_or(0)) : WalkRecord::endedAt(p));
    return {p, cut, unvouched};
}

Answer fresh(const Disk& disk, uint64_t k, uint64_t cap, std::optional<uint64_t> until = std::nullopt) {
    uint64_t reads = 0;
    return walk(nullptr, disk, k, cap, reads, until);
}

TEST(WalkRecord, ChainsPastAnyCapAreReadOnceAndHeldOnlyAhead) {
    // 12288 sectors: 760,000 positions, three times the 2^18 an earlier record held before it
    // cleared itself. In the order of a pass, with no cap and with a cap of 512 KiB that cuts
    // every walk (a later walk goes on from where the one before it was cut).
    const Disk disk{12288};
    const uint64_t positions = disk.sectors * 62;
    const uint64_t stretchesPerSector = kSector / WalkRecord::kStretch;
    for (const uint64_t cap : {UINT64_MAX, uint64_t{1} << 19}) {
        SCOPED_TRACE(cap);
        const uint64_t reach = std::min(cap / kSector + 1, disk.sectors);
        WalkRecord record;
        uint64_t reads = 0;
        size_t mostHeld = 0;
        for (uint64_t k = 0; k < disk.sectors; ++k) {
            const Answer a = walk(&record, disk, k, cap, reads);
            if (cap == UINT64_MAX) {
                EXPECT_EQ(a.at, disk.endFrom(k)) << "sector " << k;
                EXPECT_FALSE(a.cut) << "sector " << k;
            }
            if (k % 509 == 0 || k == disk.sectors - 1) {
                EXPECT_EQ(a, fresh(disk, k, cap)) << "sector " << k;
            }
            // Everything ahead of the pass is still held (one position a walk and stretch: the
            // first two walks stepped on all of it); nothing behind it is needed.
            if (cap == UINT64_MAX && k >= 1 && k + 1 < disk.sectors) {
                ASSERT_GE(record.positionsHeld(), 2 * stretchesPerSector * (disk.sectors - k - 1)) << k;
            }
            mostHeld = std::max(mostHeld, record.positionsHeld());
        }
        // Each header read once by the walk that first stepped on it, besides at most the rest
        // of a stretch and one more for each walk that went on from an earlier one's.
        EXPECT_LE(reads, positions + disk.sectors * (WalkRecord::kStretch / 16 + 2));
        // Two positions a stretch within the pass's reach, and what lies behind it until room is
        // next made: at most twice as many again (a cap keeps a sixth of the disk in reach).
        EXPECT_LE(mostHeld, 3 * 2 * stretchesPerSector * reach + 256);
        EXPECT_LE(record.endsHeld(), WalkRecord::mostEnds(record.positionsHeld()));
    }
}

TEST(WalkRecord, AnyOrderAnswersAsAFreshWalk) {
    // Walks in no pass's order drop what a later one would have used: each still answers as a
    // fresh walk does, with no cap and with caps that cut the chains at different places.
    const Disk disk{1500};
    std::vector<uint64_t> order(disk.sectors);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    order.resize(300);
    for (const uint64_t cap : {UINT64_MAX, uint64_t{200} * kSector, uint64_t{200} * kSector + 100}) {
        SCOPED_TRACE(cap);
        WalkRecord record;
        uint64_t reads = 0;
        for (const uint64_t k : order)
            EXPECT_EQ(walk(&record, disk, k, cap, reads), fresh(disk, k, cap)) << "sector " << k;
        // In the order of a pass again, after all that.
        for (uint64_t k = 0; k < disk.sectors; k += 7)
            EXPECT_EQ(walk(&record, disk, k, cap, reads), fresh(disk, k, cap)) << "sector " << k;
    }
}

TEST(WalkRecord, BoundsBelowEarlierWalksReadOnFromTheirKeptPositions) {
    // Each walk's bound lies below the one before it (a header in every sector, each stating a
    // nearer end), or they rise and fall in turn, over chains that reach past every bound: a walk
    // goes on from the last position the walk it lands on kept below its bound, so it reads at
    // most a stretch of headers and a few more, and answers as a fresh walk does.
    const Disk disk{6000};
    const uint64_t top = disk.sectors * kSector;
    const std::function<uint64_t(uint64_t)> bounds[] = {
        [&](uint64_t k) { return top - 100 - k * 150; },
        [&](uint64_t k) { return top - 100 - k * 150 - (k % 3) * 40000; },
        [&](uint64_t k) { return top / 2 + (k % 2 ? k * 300 : 0) + 7; },
    };
    for (size_t b = 0; b < std::size(bounds); ++b) {
        SCOPED_TRACE(b);
        WalkRecord record;
        uint64_t reads = 0, walks = 0;
        for (uint64_t k = 0; k < disk.sectors && bounds[b](k) > k * kSector + 8; ++k, ++walks) {
            const Answer a = walk(&record, disk, k, 0, reads, bounds[b](k));
            if (k % 97 == 0) {
                EXPECT_EQ(a, fresh(disk, k, 0, bounds[b](k))) << "sector " << k;
            }
        }
        EXPECT_GT(walks, 1000u);
        // Each header read once by the walks between them, and a stretch or two more by each.
        EXPECT_LE(reads, disk.sectors * 62 + walks * (2 * WalkRecord::kStretch / 16 + 8));
    }
    // In no pass's order, the answers still hold.
    std::vector<uint64_t> order(3000);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(9));
    order.resize(300);
    WalkRecord record;
    uint64_t reads = 0;
    for (const uint64_t k : order)
        EXPECT_EQ(walk(&record, disk, k, 0, reads, top - 100 - k * 150 - (k % 5) * 9000),
                  fresh(disk, k, 0, top - 100 - k * 150 - (k % 5) * 9000))
            << "sector " << k;
}

} // namespace
