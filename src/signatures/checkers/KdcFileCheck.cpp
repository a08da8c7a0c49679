#include "signatures/checkers/KdcFileCheck.h"

KdcFileCheck::KdcFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Kdc, std::move(path), state) {}

KdcFileCheck::KdcFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path, CarvingState& state)
    : TiffRawFileCheck(info, member, std::move(path), state) {}

bool KdcFileCheck::primaryImageEnd(Candidate bytes, uint64_t sectorNumber, bool k25, uint64_t& end) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return false;
    const bool little = littleEndian();
    const uint64_t ifd0End = ifd0 + 8 + 12ull * entries;
    const auto endOf = [&](uint32_t offset, uint32_t length) {
        const uint64_t stripsEnd = uint64_t{offset} + length;
        return stripsEnd > ifd0 ? stripsEnd : ifd0End;
    };
    end = 0;
    bool primaryImage = false;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return false;
        if (e.tag == 0x00FE && e.value == 0)
            primaryImage = true;
        if (primaryImage) {
            const bool isOffset = e.tag == 0x0111 || e.tag == 0x0144 || e.tag == 0x0201;
            const bool isLength = e.tag == 0x0117 || e.tag == 0x0145 || e.tag == 0x0202;
            if (!isOffset && !isLength)
                continue;
            uint32_t v;
            if (!lastValue(file, e, k25 ? UINT32_MAX : 65534, v))
                return false;
            if (isOffset) {
                offset = v;
                continue;
            }
            end = endOf(offset, v);
            return true;
        }
        if (e.tag != 0x014A)
            continue;
        uint16_t subEntries;
        if (!file.u16(e.value, little, subEntries) || subEntries > 100)
            return false;
        for (uint32_t k = 0; k < subEntries; ++k) {
            Entry s;
            if (!readEntry(file, e.value, k, s))
                return false;
            if (s.tag != 0x0111 && s.tag != 0x0117)
                continue;
            if (!k25 && s.count > 25)
                return false;
            uint32_t v;
            if (!lastValue(file, s, 65534, v))
                return false;
            if (s.tag == 0x0111) {
                offset = v;
            } else {
                end = endOf(offset, v);
                break;
            }
        }
        primaryImage = false;
    }
    return true;
}

uint64_t KdcFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    uint64_t end;
    if (!primaryImageEnd(bytes, sectorNumber, false, end))
        return 0;
    return end >= 100 && end <= kMaxEnd ? end + 512 : 0;
}
