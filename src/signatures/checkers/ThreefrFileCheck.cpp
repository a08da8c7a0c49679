#include "signatures/checkers/ThreefrFileCheck.h"

namespace {

constexpr uint64_t kLargeEnd = 31457280;
constexpr uint64_t kLargeTrim = 10485760;

} // namespace

ThreefrFileCheck::ThreefrFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Threefr, std::move(path), state) {}

uint64_t ThreefrFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    const bool little = littleEndian();
    uint64_t end = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag != 0x014A)
            continue;
        uint16_t subEntries;
        if (e.value > kMaxArrayOffset || !file.u16(e.value, little, subEntries))
            return 0;
        uint32_t offset = 0;
        for (uint32_t k = 0, n = entriesInWindow(e.value, subEntries); k < n; ++k) {
            Entry s;
            if (!readEntry(file, e.value, k, s))
                return 0;
            if (s.tag != 0x0111 && s.tag != 0x0117)
                continue;
            uint32_t v;
            if (!lastValue(file, s, 65535, v))
                return 0;
            if (s.tag == 0x0111) {
                offset = v;
                continue;
            }
            end = uint64_t{offset} + v;
            if (end <= ifd0)
                end = ifd0 + 8 + 12ull * entries;
            break;
        }
    }
    if (end < 100 || end > kMaxEnd)
        return 0;
    return end < kLargeEnd ? end : end - kLargeTrim;
}
