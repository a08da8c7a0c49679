/*
 * Sizes a candidate by its TIFF walk plus 512 bytes, and draws the preview from the first
 * directory and those chained to it, not from SubIFDs.
 */
#include "signatures/checkers/PefFileCheck.h"

PefFileCheck::PefFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Pef, std::move(path), state) {}

uint64_t PefFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    if (!layout)
        return 0;
    reportLargestJpeg(*layout, sectorNumber, {TiffWalk::Branch::ifd0, TiffWalk::Branch::chained});
    return layout->end + 512;
}
