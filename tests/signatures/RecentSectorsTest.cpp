#include <gtest/gtest.h>

#include "signatures/RecentSectors.h"

// A sector is read once while it stays, also when a walk goes back and forth between it and a
// far one of the same place; a third of that place takes the less recently used one's slot,
// and every answer is the sector's own bytes.
TEST(RecentSectors, ReadsASectorOnceWhileItStays) {
    RecentSectors recent;
    int reads = 0;
    const auto read = [&](uint64_t block) {
        ++reads;
        return std::vector<uint8_t>(4096, static_cast<uint8_t>(block));
    };
    EXPECT_EQ(recent.get(7, 4096, read)[0], 7);
    EXPECT_EQ(recent.get(7, 4096, read)[4095], 7);
    EXPECT_EQ(reads, 1);
    // 1 MiB of 4 KiB sectors: 256 slots in 128 places; blocks 7, 135 and 263 share one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recent.get(263, 4096, read)[0], static_cast<uint8_t>(263));
        EXPECT_EQ(recent.get(7, 4096, read)[0], 7);
    }
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(recent.get(135, 4096, read)[0], 135); // 263's slot
    EXPECT_EQ(recent.get(7, 4096, read)[0], 7);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(recent.get(263, 4096, read)[0], static_cast<uint8_t>(263));
    EXPECT_EQ(reads, 4);
}
