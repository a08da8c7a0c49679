#include "signatures/checkers/DngFileCheck.h"

#include <algorithm>
#include <cstring>

DngFileCheck::DngFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Dng, std::move(path), state) {}

uint64_t DngFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    const bool little = littleEndian();
    const uint64_t ifd0End = ifd0 + 12ull * entries + 6;
    uint64_t end = 0;
    bool pentaxIstD = false;
    uint64_t previewStart = 0;

    // One SubIFD: the main image's strips set the end; a preview's are reported.
    const auto walkSub = [&](uint32_t sub, bool mainImage, bool single) -> bool {
        uint16_t subEntries;
        if (!file.u16(sub, little, subEntries) || subEntries < 2 || subEntries > 100)
            return false;
        uint32_t offset = 0;
        for (uint32_t k = 0; k < subEntries; ++k) {
            Entry s;
            if (!readEntry(file, sub, k, s))
                return false;
            const bool isOffset = s.tag == 0x0111 || s.tag == 0x0144;
            const bool isLength = s.tag == 0x0117 || s.tag == 0x0145;
            if (!isOffset && !isLength)
                continue;
            uint32_t v;
            if (!lastValue(file, s, 65534, v))
                return false;
            const bool array = s.count >= 2;
            if (!mainImage) {
                if (isOffset) {
                    previewStart = v;
                    reportPreviewStart(sectorNumber, v);
                } else {
                    state_.rawJpgSize = v;
                    if (!array || v > 1024)
                        state_.rawJpgFound = true;
                }
                continue;
            }
            if (isOffset) {
                offset = v;
                continue;
            }
            const uint64_t stripsEnd = uint64_t{offset} + v;
            if (single) {
                if (!array) {
                    end = stripsEnd > ifd0 ? stripsEnd : ifd0End;
                } else {
                    end = stripsEnd;
                    if (stripsEnd <= ifd0)
                        end += 12ull * entries + 6;
                    if (end < sub)
                        end += 12ull * subEntries + 6;
                    if (end <= ifd0)
                        end = ifd0End;
                }
            } else {
                end = stripsEnd;
                if (stripsEnd < ifd0)
                    end += 12ull * entries + 6;
                if (array && end < sub)
                    end += 12ull * subEntries + 6;
                end = std::max<uint64_t>(end, ifd0 + 8 + 12ull * entries);
            }
        }
        return true;
    };

    for (uint32_t i = 0; i < entries; ++i) {
        if (stopRequested())
            return 0;
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag == 0x0110) {
            uint8_t model[13];
            if (e.value > kMaxArrayOffset || !file.copy(e.value, model, 13))
                return 0;
            pentaxIstD = std::memcmp(model, "PENTAX *ist D", 13) == 0;
        } else if (e.tag == 0x02BC) {
            end += 4ull * e.count;
        } else if (e.tag == 0x014A) {
            if (e.count < 1 || e.count > 10 || e.value > kMaxEnd)
                return 0;
            if (e.count == 1) {
                if (!walkSub(e.value, true, true))
                    return 0;
            } else {
                uint32_t mainIfd, previewIfd;
                if (!file.u32(e.value, little, mainIfd) || !file.u32(uint64_t{e.value} + 4, little, previewIfd) ||
                    mainIfd > kMaxArrayOffset || previewIfd > kMaxArrayOffset)
                    return 0;
                if (!walkSub(mainIfd, true, false) || !walkSub(previewIfd, false, false))
                    return 0;
            }
            break;
        }
    }
    if (!(pentaxIstD && previewStart < end))
        end += state_.rawJpgSize;
    if (end < ifd0End) {
        // No strips to go by: the directory and the values it keeps outside itself.
        uint64_t values = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            Entry e;
            if (!readEntry(file, ifd0, i, e))
                return 0;
            if (e.value > ifd0)
                values += uint64_t{e.count} * (e.type == 0 ? 0 : e.type > 12 ? 8 : scalarDataTypeValue(e.type));
        }
        end = values + ifd0End;
    }
    return end >= 100 && end <= kMaxEnd ? end + 512 : 0;
}
