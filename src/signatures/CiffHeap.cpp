#include "signatures/CiffHeap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr uint64_t kSearchEnd = 20971520;

uint32_t load32(const uint8_t* p, bool little) {
    return little ? loadLE32(p) : loadBE32(p);
}

// The first j in [from, to) where bytes[j], bytes[j + 1] are one of two pairs; to when there is
// none. bytes[to] must exist. Eight positions at a time: a byte of x is zero where both bytes
// match, and the lowest top bit set in (x - 0x01..01) & ~x marks a true zero.
size_t firstPair(std::span<const uint8_t> bytes, size_t from, size_t to, std::array<uint8_t, 2> a,
                 std::array<uint8_t, 2> b) {
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    static_assert(std::endian::native == std::endian::little);
    const uint64_t a0 = a[0] * kOnes, a1 = a[1] * kOnes, b0 = b[0] * kOnes, b1 = b[1] * kOnes;
    size_t j = from;
    for (; j + 8 <= to; j += 8) {
        uint64_t w, next;
        std::memcpy(&w, bytes.data() + j, 8);
        std::memcpy(&next, bytes.data() + j + 1, 8);
        const uint64_t xa = (w ^ a0) | (next ^ a1), xb = (w ^ b0) | (next ^ b1);
        if (const uint64_t hit = ((xa - kOnes) & ~xa & kTops) | ((xb - kOnes) & ~xb & kTops))
            return j + static_cast<size_t>(std::countr_zero(hit)) / 8;
    }
    for (; j < to; ++j)
        if ((bytes[j] == a[0] && bytes[j + 1] == a[1]) || (bytes[j] == b[0] && bytes[j + 1] == b[1]))
            return j;
    return to;
}

} // namespace

CiffHeap::Result CiffHeap::findTablePointer(const Search& s) {
    Result r;
    const bool little = s.little;
    const uint64_t heapStart = s.heapStart;
    const auto stopped = [&s, &r] {
        r.failed = s.stop && s.stop();
        return r.failed;
    };
    const auto failed = [&r] {
        r.failed = true;
        return r;
    };
    const auto pointsBackToItself = [&](uint64_t at, uint32_t v) {
        if ((v >> 24) > 1)
            return false;
        for (uint32_t tableBytes : {32u, 42u, 22u}) {
            if (at == heapStart + v + tableBytes) {
                r.found = Pointer{at, at - tableBytes};
                return true;
            }
        }
        return false;
    };
    // Only the device's bytes can hold the pointer; past its end every read is zeros.
    uint64_t searchEnd = std::min(kSearchEnd, s.limit >= 4 ? s.limit - 3 : 0);
    // Nor can another CRW's: every candidate starts at a sector start and no CRW holds its own
    // header again, so the search ends before the first sector start from the file's second
    // sector on that holds one. (Over a disk with a header in every sector, each search is short.)
    const uint64_t sectorBytes = s.sectorSize;
    if (sectorBytes == 0)
        return r;
    const auto headerAt = [](std::span<const uint8_t> b) {
        return b.size() >= 14 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) &&
               std::memcmp(b.data() + 6, "HEAPCCDR", 8) == 0;
    };
    // Bounds the search by the first header at a sector start of run, which starts at sector start at.
    const auto endAtHeaderIn = [&](std::span<const uint8_t> run, uint64_t at) {
        for (size_t k = 0; k < run.size() && at + k < searchEnd + 3; k += sectorBytes) {
            if (headerAt(run.subspan(k))) {
                searchEnd = std::min(searchEnd, at + k - 3);
                return true;
            }
        }
        return false;
    };
    const uint64_t searchStart = little ? 1048576 : 2097152;
    for (uint64_t q = sectorBytes; q < std::min(searchStart, searchEnd + 3);) {
        if (stopped())
            return r;
        const std::span<const uint8_t> run = s.runs(q);
        if (run.empty())
            return failed();
        if (endAtHeaderIn(run.first(static_cast<size_t>(std::min<uint64_t>(run.size(), searchStart - q))), q))
            break;
        q += run.size();
    }
    // A value v at `at` is the pointer only if at = heapStart + v + 22, 32 or 42: over a stretch
    // of at most 32 KiB its upper 16 bits take one of two values, and only where they stand
    // is the whole value read.
    constexpr size_t kStretch = 0x8000;
    const size_t upperAt = little ? 2 : 0;
    const auto upper = [little](uint64_t v) {
        const auto lo = static_cast<uint8_t>(v >> 16), hi = static_cast<uint8_t>(v >> 24);
        return little ? std::array<uint8_t, 2>{lo, hi} : std::array<uint8_t, 2>{hi, lo};
    };
    for (uint64_t p = searchStart; p < searchEnd;) {
        if (stopped())
            return r;
        const std::span<const uint8_t> run = s.runs(p);
        if (run.empty())
            return failed();
        if (endAtHeaderIn(run, p) && p >= searchEnd)
            break;
        uint64_t n = std::min<uint64_t>(run.size(), searchEnd - p);
        // Values held whole by this window.
        const size_t whole = static_cast<size_t>(std::min<uint64_t>(n, run.size() >= 4 ? run.size() - 3 : 0));
        size_t i = whole;
        for (size_t from = 0; from < whole && !r.found; from += kStretch) {
            const size_t to = std::min(whole, from + kStretch);
            const uint64_t first = p + from, last = p + to - 1;
            if (last < heapStart + 22)
                continue;
            const auto a = upper(first > heapStart + 42 ? first - heapStart - 42 : 0);
            const auto b = upper(last - heapStart - 22);
            for (size_t j = firstPair(run, from + upperAt, to + upperAt, a, b); j < to + upperAt;
                 j = firstPair(run, j + 1, to + upperAt, a, b)) {
                if (pointsBackToItself(p + (j - upperAt), load32(run.data() + (j - upperAt), little))) {
                    i = j - upperAt;
                    break;
                }
            }
        }
        if (r.found)
            return r;
        // Values across the window's end, read whole from the next window, unless another CRW
        // begins there.
        if (i < n) {
            const uint64_t next = p + run.size();
            std::array<uint8_t, 14> head{};
            if (!copyFromRuns(s.runs, next, head))
                return failed();
            if (headerAt(head)) {
                searchEnd = std::min(searchEnd, next - 3);
                n = std::min(n, searchEnd - p);
            }
        }
        for (; i < n; ++i) {
            std::array<uint8_t, 4> v{};
            if (!copyFromRuns(s.runs, p + i, v))
                return failed();
            if (pointsBackToItself(p + i, load32(v.data(), little)))
                return r;
        }
        p += n;
    }
    return r;
}
