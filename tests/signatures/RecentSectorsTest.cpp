#include <gtest/gtest.h>

#include "signatures/validators/RecentSectors.h"

// A sector is read once while it stays; one that took its slot since is read again, and every
// answer is the sector's own bytes.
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
    // 1 MiB of 4 KiB sectors: 256 slots; block 263 takes block 7's.
    EXPECT_EQ(recent.get(263, 4096, read)[0], static_cast<uint8_t>(263));
    EXPECT_EQ(recent.get(7, 4096, read)[0], 7);
    EXPECT_EQ(reads, 3);
}
