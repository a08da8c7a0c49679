#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "signatures/validators/ZipStartIndex.h"

// The end-of-central-directory records that the ZIP search of one pass has read, so that the
// volume's bytes are searched once however many ZIP headers lie before the same records.
// Positions are bytes from the first byte of data block 0. Only what a search can act on is
// kept: records whole on the volume (their comment too) that name an archive beginning at a
// sector start (the one a candidate is, or one that may end its search) and records of sets
// split over several disks; no more than the records of the span a search reads. A pure cache:
// what a search is told depends on the volume's bytes alone, never on the searches before it.
struct ZipEndRecords {
    struct Archive {
        bool opens = false;         // a local header (or an empty archive's end record) lies there
        std::vector<uint64_t> ends; // the records that name it, in the order met
    };

    uint64_t from = 0; // every record that begins in [from, to) has been read
    uint64_t to = 0;
    std::map<uint64_t, Archive> byStart;
    ZipStartIndex opened;         // the starts of byStart that open an archive, with their first end
    std::vector<uint64_t> splits; // in the order met

    void restart(uint64_t at) {
        from = to = at;
        byStart.clear();
        opened.clear();
        splits.clear();
    }
    // Drops what no search from `at` on can use (searches go forward through a pass).
    void forgetBefore(uint64_t at) {
        byStart.erase(byStart.begin(), byStart.lower_bound(at));
        opened.dropBefore(at);
        size_t n = 0;
        while (n < splits.size() && splits[n] < at)
            ++n;
        splits.erase(splits.begin(), splits.begin() + static_cast<std::ptrdiff_t>(n));
        from = at;
    }
};
