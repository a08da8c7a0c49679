#include "signatures/checkers/NefFileCheck.h"

NefFileCheck::NefFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Nef, std::move(path), state) {}

uint64_t NefFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    const bool little = littleEndian();
    const uint64_t directory = 12ull * entries + 6;
    const auto finalRule = [&](uint64_t end) -> uint64_t {
        const uint64_t v = end >= ifd0 ? end : directory;
        return v >= 100 && v <= kMaxEnd ? v + 512 : 0;
    };
    Entry subIfds;
    bool found = false;
    for (uint32_t i = 0; i < entries && !found; ++i) {
        if (!readEntry(file, ifd0, i, subIfds))
            return 0;
        found = subIfds.tag == 0x014A;
    }
    if (!found)
        return directory >= 100 && directory <= kMaxEnd ? directory : 0;

    uint64_t end = 0;
    // A SubIFD's strips and preview; true with a size when a single strip settles it.
    const auto walkSub = [&](uint32_t sub, bool onlySub, uint64_t& settled) -> bool {
        uint16_t subEntries;
        if (sub > kMaxArrayOffset || !file.u16(sub, little, subEntries) || subEntries < 2 || subEntries > 100)
            return false;
        uint32_t offset = 0;
        uint32_t previewOffset = 0;
        for (uint32_t k = 0; k < subEntries; ++k) {
            Entry s;
            if (!readEntry(file, sub, k, s))
                return false;
            if (s.tag == 0x0201) {
                previewOffset = s.value;
                if (onlySub)
                    reportPreviewStart(sectorNumber, s.value);
            } else if (s.tag == 0x0202) {
                if (onlySub) {
                    state_.rawJpgSize = s.value;
                    state_.rawJpgFound = true;
                } else if (s.value > state_.rawJpgSize) {
                    reportPreviewStart(sectorNumber, previewOffset);
                    state_.rawJpgSize = s.value;
                    state_.rawJpgFound = true;
                }
            } else if (s.tag == 0x0111 || s.tag == 0x0117) {
                uint32_t v;
                if (!lastValue(file, s, 65534, v))
                    return false;
                if (s.tag == 0x0111) {
                    offset = v;
                } else {
                    end = uint64_t{offset} + v;
                    if (onlySub && s.count == 1) {
                        settled = end;
                        return true;
                    }
                }
            }
        }
        return true;
    };

    uint64_t settled = 0;
    if (subIfds.count == 1) {
        if (!walkSub(subIfds.value, true, settled))
            return 0;
        if (settled != 0)
            return settled;
    } else if (subIfds.count >= 2 && subIfds.count <= 65534) {
        if (subIfds.value > kMaxEnd)
            return 0;
        for (uint32_t d = 0; d < subIfds.count; ++d) {
            uint32_t sub;
            if (!file.u32(uint64_t{subIfds.value} + 4ull * d, little, sub) || !walkSub(sub, false, settled))
                return 0;
        }
    }
    return finalRule(end);
}
