#include "signatures/checkers/DcrFileCheck.h"

#include <algorithm>

namespace {

constexpr uint64_t kMaxExtra = 307200;

} // namespace

DcrFileCheck::DcrFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Dcr, std::move(path), state) {}

uint64_t DcrFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    const bool little = littleEndian();
    uint64_t end = 0;
    uint64_t extra = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag != 0x014A)
            continue;
        if (e.count < 1 || e.count > 10)
            return 0;
        for (uint32_t d = 0; d < e.count; ++d) {
            uint32_t sub = e.value;
            if (e.count == 1) {
                if (sub > kMaxArrayOffset)
                    return 0;
            } else if (!file.u32(uint64_t{e.value} + 4ull * d, little, sub) || sub > kMaxEnd) {
                return 0;
            }
            uint16_t subEntries;
            if (!file.u16(sub, little, subEntries) || subEntries > 100)
                return 0;
            uint32_t offset = 0;
            for (uint32_t k = 0; k < subEntries; ++k) {
                Entry s;
                if (!readEntry(file, sub, k, s))
                    return 0;
                if (s.tag == 0xFDE9) {
                    extra = std::min<uint64_t>(extra + 4ull * s.count, kMaxExtra);
                    continue;
                }
                if (s.tag != 0x0111 && s.tag != 0x0117)
                    continue;
                uint32_t v;
                if (!lastValue(file, s, 65534, v))
                    return 0;
                if (s.tag == 0x0111) {
                    offset = v;
                    continue;
                }
                end = std::max<uint64_t>(end, uint64_t{offset} + v);
                if (s.count >= 2)
                    break;
            }
        }
    }
    const uint64_t size = end + extra;
    return size >= 100 && size <= kMaxEnd ? size + 512 : 0;
}
