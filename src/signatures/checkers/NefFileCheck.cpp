/*
 * Sizes a candidate by its TIFF walk, with 512 bytes added to the end found, and offers just the
 * JPEGs of SubIFD directories as its preview.
 */
#include "signatures/checkers/NefFileCheck.h"

NefFileCheck::NefFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Nef, std::move(path), state) {}

uint64_t NefFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    if (!layout)
        return 0;
    reportLargestJpeg(*layout, sectorNumber, {TiffWalk::Branch::subIfd});
    return layout->end + 512;
}
