#include <gtest/gtest.h>

#include "device/LostVolumeReadings.h"

namespace {

using Reading = LostVolumeReadings::Reading;

Reading asMain(uint64_t start) {
    return {start, 0, {}};
}
Reading asAlternate(uint64_t start, uint64_t sector) {
    return {start, sector, {}};
}

// A volume at sector 2048 whose main header is gone, and 20 copies of its first block inside it,
// each read as the main header and as the alternate header of other volumes, all met before the
// volume's own alternate header: that one stays, beside the 8 earliest main readings and the 8
// latest alternate ones.
TEST(LostVolumeReadings, CopiesInsideAVolumePushOutNeitherOfItsHeaders) {
    LostVolumeReadings r;
    constexpr uint64_t kStart = 2048, kSectors = 4096;
    for (uint64_t i = 0; i < 20; ++i) {
        const uint64_t copy = kStart + kSectors / 2 + 8 * i + 2; // the copy's header sector
        const Reading m = asMain(copy - 2), a = asAlternate(copy + 2 - kSectors, copy);
        EXPECT_TRUE(r.add(7, &m, &a));
    }
    const uint64_t own = kStart + kSectors - 2;
    const Reading m = asMain(own - 2), a = asAlternate(kStart, own);
    EXPECT_TRUE(r.add(7, &m, &a));

    const auto keys = r.keys();
    ASSERT_EQ(keys.size(), 1u);
    std::vector<uint64_t> mains, alternates;
    for (const Reading* x : keys[0].readings)
        (x->alternateSector ? alternates : mains).push_back(x->start);
    const uint64_t firstCopy = kStart + kSectors / 2;
    EXPECT_EQ(mains, (std::vector<uint64_t>{firstCopy, firstCopy + 8, firstCopy + 16, firstCopy + 24,
                                            firstCopy + 32, firstCopy + 40, firstCopy + 48, firstCopy + 56}));
    ASSERT_EQ(alternates.size(), 8u);
    EXPECT_EQ(alternates.back(), kStart);
    EXPECT_EQ(keys[0].readings.back()->alternateSector, own);
    EXPECT_EQ(r.droppedKeys(), 0u);
}

// Past the key cap a new key with main readings only finds no room; one with an alternate
// reading takes the place of the latest key that has main readings only, and the keys keep the
// order they were first met in.
TEST(LostVolumeReadings, PastTheKeyCapAlternateReadingsTakeThePlaceOfMainOnes) {
    LostVolumeReadings r;
    const Reading m = asMain(10), a = asAlternate(20, 30);
    const uint64_t cap = LostVolumeReadings::kKeys;
    for (uint64_t key = 0; key < cap; ++key)
        ASSERT_TRUE(key == 1 ? r.add(key, &m, &a) : r.add(key, &m, nullptr));
    EXPECT_FALSE(r.add(cap, &m, nullptr));
    EXPECT_TRUE(r.add(cap - 2, nullptr, &a)); // a kept key gains an alternate reading
    EXPECT_TRUE(r.add(cap + 1, nullptr, &a));
    EXPECT_TRUE(r.add(cap + 2, &m, &a));
    EXPECT_TRUE(r.add(cap + 3, nullptr, &a));
    EXPECT_EQ(r.droppedKeys(), 4u);

    std::vector<uint64_t> order;
    for (const auto& k : r.keys())
        order.push_back(k.key);
    ASSERT_EQ(order.size(), cap);
    // Keys cap - 1, cap - 3 and cap - 4 gave way (cap - 2 had gained an alternate reading).
    const std::vector<uint64_t> tail(order.end() - 6, order.end());
    EXPECT_EQ(tail, (std::vector<uint64_t>{cap - 6, cap - 5, cap - 2, cap + 1, cap + 2, cap + 3}));
    EXPECT_EQ(order[1], 1u);
}

} // namespace
