#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "signatures/validators/SectorCrcs.h"

namespace {

// Sectors passed in pieces, out of order, twice and around a gap: every span inside what is
// known gives the CRC-32 of its bytes; a span over a gap, or dropped, gives none.
TEST(SectorCrcs, ASpanOfKnownSectorsGivesTheCrcOfItsBytes) {
    constexpr uint32_t kBps = 512;
    std::mt19937 rng(3);
    std::vector<uint8_t> disk(64 * kBps);
    for (auto& b : disk)
        b = static_cast<uint8_t>(rng());
    const auto bytes = [&](uint64_t from, uint64_t count) {
        return std::span<const uint8_t>(disk.data() + from * kBps, count * kBps);
    };
    const auto direct = [&](uint64_t from, uint64_t count) {
        return static_cast<uint32_t>(crc32(0, disk.data() + from * kBps, static_cast<uInt>(count * kBps)));
    };
    SectorCrcs crcs(kBps);
    crcs.passed(10, bytes(10, 5));
    crcs.passed(3, bytes(3, 4));
    crcs.passed(12, bytes(12, 8)); // partly known already: extends the run at 10
    crcs.passed(7, bytes(7, 1));   // extends the run at 3, still short of the one at 10

    EXPECT_EQ(crcs.knownFrom(3), 5u);
    EXPECT_EQ(crcs.knownFrom(10), 10u);
    EXPECT_EQ(crcs.knownFrom(8), 0u);
    EXPECT_EQ(crcs.nextKnown(8), 10u);
    for (const auto& [from, count] :
         {std::pair<uint64_t, uint64_t>{3, 5}, {4, 3}, {10, 10}, {13, 6}, {19, 1}, {15, 0}})
        EXPECT_EQ(crcs.crcOf(from, count), direct(from, count)) << from << "+" << count;
    EXPECT_FALSE(crcs.crcOf(6, 5)); // over the gap at 8 and 9
    EXPECT_FALSE(crcs.crcOf(18, 3));

    crcs.forgetBefore(16);
    EXPECT_EQ(crcs.knownFrom(3), 0u);
    EXPECT_EQ(crcs.crcOf(16, 4), direct(16, 4));
    EXPECT_FALSE(crcs.crcOf(12, 2));
    crcs.passed(20, bytes(20, 2));
    EXPECT_EQ(crcs.crcOf(16, 6), direct(16, 6));
}

} // namespace
