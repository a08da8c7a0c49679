#include "signatures/checkers/Cr2FileCheck.h"

namespace {

constexpr int kMaxIfds = 25;

} // namespace

Cr2FileCheck::Cr2FileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Cr2, std::move(path), state) {}

uint64_t Cr2FileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    const auto reject = [this] {
        state_.rawJpgStartSector = 0;
        state_.rawJpgSize = 0;
        state_.rawJpgExtraBytes = 0;
        return uint64_t{0};
    };
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return reject();
    const bool little = littleEndian();
    uint32_t ifd = ifd0;
    for (int k = 0; k < kMaxIfds; ++k) {
        uint16_t n;
        uint32_t next;
        if (!file.u16(ifd, little, n) || n < 2 || n > 100 || !file.u32(ifd + 2ull + 12ull * n, little, next))
            return reject();
        if (k == 0 || next == 0) {
            uint32_t offset = 0;
            for (uint32_t i = 0; i < n; ++i) {
                Entry e;
                if (!readEntry(file, ifd, i, e))
                    return reject();
                if (k == 0 && e.tag == 0x0111) {
                    // IFD0 holds the full-size preview.
                    reportPreviewStart(sectorNumber, e.value);
                } else if (k == 0 && e.tag == 0x0117) {
                    state_.rawJpgSize = e.value;
                    state_.rawJpgFound = true;
                }
                if (next != 0 || (e.tag != 0x0111 && e.tag != 0x0117))
                    continue;
                // The last IFD holds the raw data; of strip arrays the last strip counts.
                uint32_t v;
                if (!lastValue(file, e, 65534, v))
                    return reject();
                if (e.tag == 0x0111) {
                    offset = v;
                    continue;
                }
                const uint64_t size = uint64_t{offset} + v;
                return size <= kMaxArrayOffset ? size : 0;
            }
        }
        if (next == 0)
            return 0;
        ifd = next;
    }
    return 0;
}
