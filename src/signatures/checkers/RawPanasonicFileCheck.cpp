#include "signatures/checkers/RawPanasonicFileCheck.h"

namespace {

// Counted in sectors from the file's own start, wherever on the disk the file lies.
constexpr uint64_t kMaxPreviewSector = 104857600;

} // namespace

RawPanasonicFileCheck::RawPanasonicFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Panasonic, std::move(path), state) {}

RawPanasonicFileCheck::RawPanasonicFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path,
                                             CarvingState& state)
    : TiffRawFileCheck(info, member, std::move(path), state) {}

uint64_t RawPanasonicFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    uint64_t end = 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag == 0x002E) {
            // The embedded JPEG these cameras keep in a tag of their own.
            reportPreviewStart(sectorNumber, e.value);
            if (e.value / bytesPerSector() < kMaxPreviewSector) {
                state_.rawJpgSize = jpegLength(file, e.value);
                state_.rawJpgFound = state_.rawJpgSize != 0;
            }
        } else if (e.tag == 0x0111 || e.tag == 0x0117) {
            uint32_t v;
            if (!lastValue(file, e, 65535, v))
                return 0;
            if (e.tag == 0x0111)
                offset = v;
            else
                end = uint64_t{offset} + v;
        }
    }
    if (end <= ifd0)
        end = ifd0 + 6 + 12ull * entries;
    return end >= 100 && end <= kMaxEnd ? end + 512 : 0;
}
