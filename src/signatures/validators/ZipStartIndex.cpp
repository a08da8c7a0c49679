/*
 * Keeps archive starts in sorted runs and answers a question by asking each run and keeping the
 * best result. Adding a start merges the trailing runs that are no bigger, so sizes strictly fall
 * from front to back. Dropping raises a bound that additions and questions check; the runs are
 * rebuilt into one once enough entries lie before it.
 */
#include "signatures/validators/ZipStartIndex.h"

#include <algorithm>

ZipStartIndex::Run ZipStartIndex::made(std::vector<Entry> entries) {
    Run run;
    const size_t n = entries.size();
    run.entries = std::move(entries);
    run.least.assign(2 * n, 0);
    for (size_t i = 0; i < n; ++i)
        run.least[n + i] = static_cast<uint32_t>(i);
    // Children have higher numbers than their parent, so counting down finds both ready. Node 1 is
    // the root; equal ends keep the left child.
    for (size_t i = n; i-- > 1;) {
        const uint32_t a = run.least[2 * i], b = run.least[2 * i + 1];
        run.least[i] = run.entries[a].end <= run.entries[b].end ? a : b;
    }
    return run;
}

size_t ZipStartIndex::lowerBound(const Run& run, uint64_t start) {
    return static_cast<size_t>(std::lower_bound(run.entries.begin(), run.entries.end(), start,
                                                [](const Entry& e, uint64_t s) { return e.start < s; }) -
                               run.entries.begin());
}

void ZipStartIndex::insert(uint64_t start, uint64_t end) {
    if (start < droppedBefore_)
        return;
    std::vector<Entry> merged{{start, end}};
    // With runs of 2 and 1, a new start joins the 1, the resulting 2 joins the 2, and one run of 4
    // is left.
    while (!runs_.empty() && runs_.back().entries.size() <= merged.size()) {
        const std::vector<Entry>& last = runs_.back().entries;
        std::vector<Entry> both(last.size() + merged.size());
        std::merge(last.begin(), last.end(), merged.begin(), merged.end(), both.begin(),
                   [](const Entry& a, const Entry& b) { return a.start < b.start; });
        merged = std::move(both);
        runs_.pop_back();
    }
    runs_.push_back(made(std::move(merged)));
}

std::optional<uint64_t> ZipStartIndex::firstFrom(uint64_t from) const {
    // Dropped entries may still sit in the runs.
    from = std::max(from, droppedBefore_);
    std::optional<uint64_t> found;
    for (const Run& run : runs_)
        if (const size_t i = lowerBound(run, from);
            i < run.entries.size() && (!found || run.entries[i].start < *found))
            found = run.entries[i].start;
    return found;
}

std::optional<ZipStartIndex::Entry> ZipStartIndex::earliestEndIn(uint64_t from, uint64_t to) const {
    from = std::max(from, droppedBefore_);
    std::optional<Entry> found;
    if (from >= to)
        return found;
    for (const Run& run : runs_) {
        const size_t n = run.entries.size();
        const auto consider = [&](size_t node) {
            const Entry& e = run.entries[run.least[node]];
            if (!found || e.end < found->end)
                found = e;
        };
        // An odd l is a right child whose parent also covers an entry before the span, so it is
        // taken alone; an odd r likewise gives up the node before it. For entries 1 to 3 of 4, l =
        // 5 and r = 8: node 5 is taken, then node 3 for entries 2 and 3.
        for (size_t l = lowerBound(run, from) + n, r = lowerBound(run, to) + n; l < r; l /= 2, r /= 2) {
            if (l & 1)
                consider(l++);
            if (r & 1)
                consider(--r);
        }
    }
    return found;
}

void ZipStartIndex::dropBefore(uint64_t at) {
    if (at <= droppedBefore_)
        return;
    droppedBefore_ = at;
    size_t kept = 0, total = 0;
    for (const Run& run : runs_) {
        total += run.entries.size();
        kept += run.entries.size() - lowerBound(run, at);
    }
    // What was dropped is passed over by every question; it is cleared out once it outweighs the rest.
    if (total - kept <= kept + 64)
        return;
    std::vector<Entry> live;
    live.reserve(kept);
    for (const Run& run : runs_)
        live.insert(live.end(), run.entries.begin() + static_cast<std::ptrdiff_t>(lowerBound(run, at)),
                    run.entries.end());
    // Each run is sorted, but runs may interleave, and lowerBound() needs one order.
    std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
    runs_.clear();
    if (!live.empty())
        runs_.push_back(made(std::move(live)));
}

void ZipStartIndex::clear() {
    runs_.clear();
    // Otherwise insert() would refuse early starts in a new pass.
    droppedBefore_ = 0;
}
