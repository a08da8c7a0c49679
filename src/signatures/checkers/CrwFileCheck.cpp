#include "signatures/checkers/CrwFileCheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kSearchEnd = 20971520;
constexpr uint64_t kNotFoundAnswer = 15728640;
// Counted in sectors from the file's own start, wherever on the disk the file lies.
constexpr uint64_t kLastPreviewSector = 20971519;
constexpr uint32_t kPreviewTag = 0x2007;
constexpr uint64_t kMinPreview = 100;
constexpr uint64_t kMaxPreview = 4194304;

uint32_t load32(const uint8_t* p, bool little) {
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                  : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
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

CrwFileCheck::CrwFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool CrwFileCheck::isFile(Candidate bytes, uint64_t) {
    const CarvingState& s = state_;
    // A TIFF-based checker ran before this one and has told whether the heap signature is there.
    if (s.arwSelected || s.sr2Selected || s.pefSelected || s.dngSelected || s.cr2Selected || s.nefSelected ||
        s.tiffSelected || s.orfSelected || s.rawPanasonicSelected || s.leicaSelected || s.threeFrSelected)
        return s.rawMakeFlags[CarvingState::kCanonCiff] != 0;
    if (std::memcmp(bytes.data() + 6, "HEAPCCDR", 8) != 0)
        return false;
    if (bytes[0] == 'M' && bytes[1] == 'M') {
        state_.tiffBigEndian = true;
        state_.tiffLittleEndian = false;
        return true;
    }
    if (bytes[0] == 'I' && bytes[1] == 'I') {
        state_.tiffLittleEndian = true;
        state_.tiffBigEndian = false;
        return true;
    }
    return false;
}

uint64_t CrwFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    if (!state_.tiffLittleEndian && !state_.tiffBigEndian)
        return 0;
    const bool little = state_.tiffLittleEndian;
    FileBytes file = fileAt(sectorNumber);
    uint32_t heapStart;
    if (!file.u32(2, little, heapStart))
        return 0;
    // The file ends with the pointer to the root heap's table, which ends right before it:
    // look for a value that points 22, 32 or 42 bytes back from where it stands.
    uint64_t pointerAt = UINT64_MAX;
    uint64_t tableAt = 0;
    const auto pointsBackToItself = [&](uint64_t at, uint32_t v) {
        if ((v >> 24) > 1)
            return false;
        for (uint32_t tableBytes : {32u, 42u, 22u}) {
            if (at == uint64_t{heapStart} + v + tableBytes) {
                pointerAt = at;
                tableAt = at - tableBytes;
                return true;
            }
        }
        return false;
    };
    // Only the device's bytes can hold the pointer; past its end every read is zeros.
    const uint64_t onDevice = file.bytesOnDevice();
    uint64_t searchEnd = std::min(kSearchEnd, onDevice >= 4 ? onDevice - 3 : 0);
    // Nor can another CRW's: every candidate starts at a sector start and no CRW holds its own
    // header again, so the search ends before the first sector start from the file's second
    // sector on that holds one. (Over a disk with a header in every sector, each search is short.)
    const uint64_t sectorBytes = bytesPerSector();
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
    if (sectorBytes == 0)
        return 0;
    for (uint64_t q = sectorBytes; q < std::min(searchStart, searchEnd + 3);) {
        if (stopRequested())
            return 0;
        const std::span<const uint8_t> run = file.from(q);
        if (run.empty())
            return 0;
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
        if (stopRequested())
            return 0;
        const std::span<const uint8_t> run = file.from(p);
        if (run.empty())
            return 0;
        if (endAtHeaderIn(run, p) && p >= searchEnd)
            break;
        uint64_t n = std::min<uint64_t>(run.size(), searchEnd - p);
        // Values held whole by this window.
        const size_t whole = static_cast<size_t>(std::min<uint64_t>(n, run.size() >= 4 ? run.size() - 3 : 0));
        size_t i = whole;
        for (size_t from = 0; from < whole && pointerAt == UINT64_MAX; from += kStretch) {
            const size_t to = std::min(whole, from + kStretch);
            const uint64_t first = p + from, last = p + to - 1;
            if (last < uint64_t{heapStart} + 22)
                continue;
            const auto a = upper(first > uint64_t{heapStart} + 42 ? first - heapStart - 42 : 0);
            const auto b = upper(last - heapStart - 22);
            for (size_t j = firstPair(run, from + upperAt, to + upperAt, a, b); j < to + upperAt;
                 j = firstPair(run, j + 1, to + upperAt, a, b)) {
                if (pointsBackToItself(p + (j - upperAt), load32(run.data() + (j - upperAt), little))) {
                    i = j - upperAt;
                    break;
                }
            }
        }
        if (pointerAt != UINT64_MAX)
            break;
        // Values across the window's end, read whole from the next window, unless another CRW
        // begins there.
        if (i < n) {
            const uint64_t next = p + run.size();
            uint8_t head[14];
            if (!file.copy(next, head, sizeof head))
                return 0;
            if (headerAt(head)) {
                searchEnd = std::min(searchEnd, next - 3);
                n = std::min(n, searchEnd - p);
            }
        }
        for (; i < n; ++i) {
            uint32_t v;
            if (!file.u32(p + i, little, v))
                return 0;
            if (pointsBackToItself(p + i, v))
                break;
        }
        if (pointerAt != UINT64_MAX)
            break;
        p += n;
    }
    if (pointerAt == UINT64_MAX)
        return guessed(kNotFoundAnswer);
    const uint64_t size = pointerAt + 4;

    // The table's second entry: tag, size, offset from the heap's start.
    uint16_t tag;
    uint32_t previewSize, previewOffset;
    if (!file.u16(tableAt + 12, little, tag) || !file.u32(tableAt + 14, little, previewSize) ||
        !file.u32(tableAt + 18, little, previewOffset))
        return 0;
    if (tag != kPreviewTag)
        return size;
    const uint64_t start = uint64_t{heapStart} + previewOffset;
    state_.rawJpgSize = previewSize;
    state_.rawJpgStartSector = sectorNumber + start / bytesPerSector();
    state_.rawJpgExtraBytes = static_cast<uint32_t>(start % bytesPerSector());
    state_.rawJpgFound = true;
    if (start / bytesPerSector() > kLastPreviewSector) {
        state_.rawJpgFound = false;
    } else {
        uint16_t soi;
        if (!file.be16(start, soi))
            return 0;
        if (soi != 0xFFD8)
            state_.rawJpgFound = false;
    }
    if (previewSize < kMinPreview || previewSize > kMaxPreview)
        state_.rawJpgFound = false;
    return size;
}
