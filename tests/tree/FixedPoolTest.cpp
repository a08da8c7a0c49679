#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "tree/FixedPool.h"

namespace {

bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// The slab path runs here even in the sanitizer build, where the tree records bypass it: a slot
// handed out past the end of its slab would show as a heap overflow when it is written.
TEST(FixedPool, HandsOutDistinctZeroedSlotsAndReusesFreedOnes) {
    FixedPool pool(20, 4, 256, false);
    EXPECT_EQ(pool.slotSize(), 24u);
    std::vector<void*> slots;
    for (int i = 0; i < 100; ++i) {
        void* s = pool.allocate();
        ASSERT_TRUE(allZero(s, pool.slotSize()));
        std::memset(s, 0xAB, pool.slotSize());
        slots.push_back(s);
    }
    EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), 100u);
    EXPECT_EQ(pool.liveSlots(), 100u);
    size_t reserved = pool.reservedBytes();

    for (int i = 0; i < 100; i += 2)
        pool.release(slots[i]);
    for (int i = 0; i < 100; i += 2) {
        slots[i] = pool.allocate();
        ASSERT_TRUE(allZero(slots[i], pool.slotSize())) << "a reused slot is zeroed again";
    }
    EXPECT_EQ(pool.reservedBytes(), reserved) << "freed slots are reused before a new slab";

    for (void* s : slots)
        pool.release(s);
    EXPECT_EQ(pool.liveSlots(), 0u);
    EXPECT_LE(pool.reservedBytes(), 256u) << "all slabs but one handed back";
    void* again = pool.allocate();
    EXPECT_TRUE(allZero(again, pool.slotSize()));
    pool.release(again);
    pool.release(nullptr);
}

TEST(FixedPool, SlotLargerThanASlabStillFits) {
    FixedPool pool(1000, 4, 256, false);
    void* a = pool.allocate();
    void* b = pool.allocate();
    std::memset(a, 1, 1000);
    std::memset(b, 2, 1000);
    EXPECT_NE(a, b);
    pool.release(a);
    pool.release(b);
}

} // namespace
