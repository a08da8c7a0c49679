#include "signatures/checkers/Sr2FileCheck.h"

Sr2FileCheck::Sr2FileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Sr2, std::move(path), state) {}

uint64_t Sr2FileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 1, ifd0, entries))
        return 0;
    const bool little = littleEndian();
    uint64_t end = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (stopRequested())
            return 0;
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag != 0x014A)
            continue;
        uint16_t subEntries;
        if (e.value > kMaxArrayOffset || !file.u16(e.value, little, subEntries) || subEntries < 2 ||
            subEntries > 100)
            return 0;
        uint32_t offset = 0;
        for (uint32_t k = 0; k < subEntries; ++k) {
            if (stopRequested())
                return 0;
            Entry s;
            if (!readEntry(file, e.value, k, s))
                return 0;
            uint32_t v;
            if (s.tag != 0x0111 && s.tag != 0x0201 && s.tag != 0x0117 && s.tag != 0x0202)
                continue;
            if (!lastValue(file, s, 65534, v))
                return 0;
            if (s.tag == 0x0111) {
                offset = v;
            } else if (s.tag == 0x0201) {
                reportPreviewStart(sectorNumber, v);
            } else if (s.tag == 0x0117) {
                end = uint64_t{offset} + v;
                if (end <= ifd0)
                    end = ifd0 + 6 + 12ull * entries;
            } else {
                state_.rawJpgSize = v;
                if (v > 1024)
                    state_.rawJpgFound = true;
            }
        }
    }
    return end >= 100 && end <= kMaxEnd ? end + 512 : 0;
}
