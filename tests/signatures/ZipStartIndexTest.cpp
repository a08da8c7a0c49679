/*
 * Applies a random mix of inserts, front drops, clears and queries to the index and to an ordered
 * map, then checks each query against a scan of the map. Both must change together, or later
 * comparisons mean nothing. The fixed seed repeats the same sequence on each run.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "signatures/validators/ZipStartIndex.h"

namespace {

// Starts added in any order, dropped from the front as searches move on, and asked about spans
// of every size: each answer is the one a look at every start kept would give.
TEST(ZipStartIndex, AnswersAsALookAtEveryStartWould) {
    std::mt19937_64 rng(9);
    ZipStartIndex index;
    std::map<uint64_t, uint64_t> kept; // start, end
    // Floor for new starts and queries; it returns to 0 only with a clear.
    uint64_t dropped = 0;
    for (int round = 0; round < 20000; ++round) {
        const unsigned what = rng() % 16;
        if (what < 7) {
            const uint64_t start = dropped + rng() % 4096;
            const uint64_t end = start + 1 + rng() % 100000;
            // A start already kept is skipped for both, so its first end stands.
            if (kept.emplace(start, end).second)
                index.insert(start, end);
        } else if (what == 7) {
            dropped += rng() % 64;
            index.dropBefore(dropped);
            // A start equal to dropped stays: dropping before 100 removes 99 and keeps 100.
            kept.erase(kept.begin(), kept.lower_bound(dropped));
        } else if (what == 8 && rng() % 50 == 0) {
            index.clear();
            kept.clear();
            dropped = 0;
        } else {
            // The span excludes to and may be empty, which must give no entry.
            const uint64_t from = dropped + rng() % 4200, to = from + rng() % (what % 2 ? 64 : 5000);
            const auto first = kept.lower_bound(from);
            const std::optional<uint64_t> start = index.firstFrom(from);
            ASSERT_EQ(start.has_value(), first != kept.end()) << round;
            if (start) {
                ASSERT_EQ(*start, first->first) << round;
            }
            std::optional<std::pair<uint64_t, uint64_t>> least;
            // The strict comparison over ascending starts gives equal ends to the lowest start.
            for (auto it = first; it != kept.end() && it->first < to; ++it)
                if (!least || it->second < least->second)
                    least = *it;
            const std::optional<ZipStartIndex::Entry> got = index.earliestEndIn(from, to);
            ASSERT_EQ(got.has_value(), least.has_value()) << round;
            if (got) {
                ASSERT_EQ(got->start, least->first) << round;
                ASSERT_EQ(got->end, least->second) << round;
            }
        }
    }
}

} // namespace
