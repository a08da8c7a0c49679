#include "signatures/checkers/CrwFileCheck.h"

#include <algorithm>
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

// The first of bytes[from, to) that is 0 or 1; to when there is none. Eight bytes at a time: a
// byte below 2 sets its top bit in (w - 0x02..02) & ~w, and the lowest one set is a true one.
size_t firstBelowTwo(std::span<const uint8_t> bytes, size_t from, size_t to) {
    constexpr uint64_t kTwos = 0x0202020202020202, kTops = 0x8080808080808080;
    static_assert(std::endian::native == std::endian::little);
    size_t j = from;
    for (; j + 8 <= to; j += 8) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + j, 8);
        if (const uint64_t below = (w - kTwos) & ~w & kTops)
            return j + static_cast<size_t>(std::countr_zero(below)) / 8;
    }
    for (; j < to; ++j)
        if (bytes[j] < 2)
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
    const uint64_t searchEnd = std::min(kSearchEnd, onDevice >= 4 ? onDevice - 3 : 0);
    // The pointer's high byte is 0 or 1: only where such a byte stands is the value read.
    const size_t highByte = little ? 3 : 0;
    for (uint64_t p = little ? 1048576 : 2097152; p < searchEnd;) {
        if (stopRequested())
            return 0;
        const std::span<const uint8_t> run = file.from(p);
        if (run.empty())
            return 0;
        const uint64_t n = std::min<uint64_t>(run.size(), searchEnd - p);
        // Values held whole by this window.
        const size_t whole = static_cast<size_t>(std::min<uint64_t>(n, run.size() >= 4 ? run.size() - 3 : 0));
        size_t i = whole;
        for (size_t h = firstBelowTwo(run, highByte, whole + highByte); h < whole + highByte;
             h = firstBelowTwo(run, h + 1, whole + highByte)) {
            if (pointsBackToItself(p + (h - highByte), load32(run.data() + (h - highByte), little))) {
                i = h - highByte;
                break;
            }
        }
        if (pointerAt != UINT64_MAX)
            break;
        // Values across the window's end, read whole from the next window.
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
