#include "signatures/checkers/ArwFileCheck.h"

namespace {

constexpr uint32_t kMaxSubIfd = 104857600;
constexpr uint32_t kMaxA100Offset = 157286400;
constexpr uint64_t kMaxPreview = 7340032;

} // namespace

ArwFileCheck::ArwFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Arw, std::move(path), state) {}

std::string_view ArwFileCheck::parentKey() {
    state_.arwA900Family = false;
    state_.arwA100 = false;
    return TiffRawFileCheck::parentKey();
}

uint64_t ArwFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    const bool a900 = state_.arwA900Family;
    if (!a900 && !state_.arwA100)
        return 0;
    const bool little = littleEndian();
    FileBytes file = fileAt(sectorNumber);
    const uint32_t ifd0 = little ? (uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 |
                                    uint32_t{bytes[7]} << 24)
                                 : (uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 |
                                    uint32_t{bytes[6]} << 8 | bytes[7]);
    uint16_t entries;
    if (!file.u16(ifd0, little, entries) || entries < (a900 ? 1 : 2) || entries > 100)
        return 0;
    uint64_t end = 0;
    uint64_t preview = 0;
    uint64_t rawBase = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (stopRequested())
            return end;
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag == 0x0201) {
            preview = e.value;
            reportPreviewStart(sectorNumber, preview);
            state_.rawJpgFound = true;
            // A preview beyond the raw strips is not this file's.
            if (a900 && preview > end) {
                state_.rawJpgStartSector = 0;
                state_.rawJpgExtraBytes = 0;
                state_.rawJpgFound = false;
                break;
            }
        } else if (e.tag == 0x0202) {
            state_.rawJpgSize = std::min<uint64_t>(e.value, kMaxPreview);
        } else if (a900 && e.tag == 0x014A) {
            const uint32_t sub = e.value;
            uint16_t subEntries;
            if (sub > kMaxSubIfd || !file.u16(sub, little, subEntries) || subEntries > 100)
                return 0;
            uint32_t offset = 0;
            for (uint32_t k = 0; k < subEntries; ++k) {
                Entry s;
                if (!readEntry(file, sub, k, s))
                    return 0;
                if (s.tag != 0x0111 && s.tag != 0x0117)
                    continue;
                uint32_t v;
                if (s.count == 1) {
                    v = s.value;
                } else if (s.count >= 2 && s.count <= 65534) {
                    if (s.value > kMaxSubIfd || !lastValue(file, s, 65534, v))
                        return 0;
                } else {
                    continue;
                }
                if (s.tag == 0x0111) {
                    offset = v;
                } else {
                    end = uint64_t{offset} + v;
                    if (end < ifd0)
                        end = ifd0 + 12ull * entries;
                }
            }
        } else if (!a900 && e.tag == 0x014A) {
            if (e.value > kMaxA100Offset)
                return 0;
            rawBase = e.value;
        } else if (!a900 && e.tag == 0xC634) {
            // The raw data's length stands in the DNG private data.
            uint32_t rawLength;
            if (e.value > kMaxA100Offset || !file.u32(uint64_t{e.value} + 0x94, little, rawLength))
                return 0;
            end = rawLength + rawBase;
            if (end < ifd0)
                end = ifd0 + 12ull * entries;
        }
    }
    if (a900)
        return end <= kMaxEnd ? end : 0;
    if (end < preview) {
        state_.rawJpgStartSector = 0;
        state_.rawJpgExtraBytes = 0;
        state_.rawJpgFound = false;
    }
    return end >= 100 && end <= kMaxEnd ? end : 0;
}
