#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Archive starts, each with the end record that first names it, ordered by start: which start of
// a span has the earliest end, in time logarithmic in the starts kept. A ZIP search judges a
// span of starts at once with it, so that a disk of archive starts named ahead of a candidate
// costs the candidate no more than one question. Kept as sorted runs of halving sizes (a run is
// merged into the one before it once it grows as big), each with a tree of its earliest ends.
class ZipStartIndex {
public:
    struct Entry {
        uint64_t start = 0;
        uint64_t end = 0;
    };

    // Adds a start that is not there yet; one before what was dropped is not kept.
    void insert(uint64_t start, uint64_t end);
    // The first start at or after `from`; none when there is none.
    std::optional<uint64_t> firstFrom(uint64_t from) const;
    // Of the starts in [from, to), the one whose end comes first; none when there is none.
    std::optional<Entry> earliestEndIn(uint64_t from, uint64_t to) const;
    // Forgets the starts before `at` (searches go forward through a pass).
    void dropBefore(uint64_t at);
    void clear();

private:
    struct Run {
        std::vector<Entry> entries; // by start
        std::vector<uint32_t>
            least; // least[i]: the entry of earliest end below node i; leaves from entries.size()
    };
    static Run made(std::vector<Entry> entries);
    static size_t lowerBound(const Run& run, uint64_t start);

    std::vector<Run> runs_;
    uint64_t droppedBefore_ = 0;
};
