#include "signatures/checkers/PefFileCheck.h"

namespace {

constexpr int kMaxIfds = 6;
// Counted in sectors from the file's own start, wherever on the disk the file lies.
constexpr uint64_t kMaxPreviewSector = 157286401;

} // namespace

PefFileCheck::PefFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Pef, std::move(path), state) {}

uint64_t PefFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, ifd0Entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, ifd0Entries))
        return 0;
    const bool little = littleEndian();
    uint64_t end = 0;
    uint32_t previewOffset = 0;
    uint32_t ifd = ifd0;
    for (int k = 0;; ++k) {
        if (k == kMaxIfds || ifd < 8 || ifd > kMaxEnd || stopRequested())
            return 0;
        uint16_t entries;
        if (!file.u16(ifd, little, entries) || entries < 2 || entries > 100)
            return 0;
        if (k > 0 && end < ifd)
            end += 12ull * entries + 6;
        uint32_t offset = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            if (stopRequested())
                return 0;
            Entry e;
            if (!readEntry(file, ifd, i, e))
                return 0;
            if (e.tag == 0x0111) {
                offset = e.value;
            } else if (e.tag == 0x0117) {
                end = uint64_t{offset} + e.value;
                if (end < ifd0)
                    end = ifd0 + 12ull * entries;
            } else if (e.tag == 0x0201) {
                previewOffset = e.value;
            } else if (e.tag == 0x0202 && e.value > state_.rawJpgSize) {
                // The largest preview of the chain is the one reported.
                reportPreviewStart(sectorNumber, previewOffset);
                state_.rawJpgSize = e.value;
                if (previewOffset / bytesPerSector() < kMaxPreviewSector)
                    state_.rawJpgFound = true;
            }
        }
        uint32_t next;
        if (!file.u32(ifd + 2ull + 12ull * entries, little, next))
            return 0;
        if (next == 0)
            break;
        ifd = next;
    }
    const uint64_t size = state_.rawJpgSize + end;
    return size >= 100 && size <= kMaxEnd ? size + 512 : 0;
}
