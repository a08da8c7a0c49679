#include "signatures/checkers/CrwFileCheck.h"

#include <algorithm>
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
    for (uint64_t p = little ? 1048576 : 2097152; p < kSearchEnd;) {
        if (stopRequested())
            return 0;
        const std::span<const uint8_t> run = file.from(p);
        if (run.empty())
            return 0;
        const uint64_t n = std::min<uint64_t>(run.size(), kSearchEnd - p);
        uint64_t i = 0;
        for (; i + 4 <= run.size() && i < n; ++i)
            if (pointsBackToItself(p + i, load32(run.data() + i, little)))
                break;
        if (pointerAt != UINT64_MAX)
            break;
        if (i < n) {
            // A value across the window's end, read whole from the next window.
            uint32_t v;
            if (!file.u32(p + i, little, v))
                return 0;
            if (pointsBackToItself(p + i, v))
                break;
            ++i;
        }
        p += i;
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
