#include "signatures/checkers/Sr2FileCheck.h"

Sr2FileCheck::Sr2FileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Sr2, std::move(path), state) {}

uint64_t Sr2FileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file, 1);
    if (!layout)
        return 0;
    // The preview lies in the SubIFD beside the raw strips; a thumbnail is not one.
    if (reportLargestJpeg(*layout, sectorNumber, {TiffWalk::Branch::subIfd}))
        state_.rawJpgFound = state_.rawJpgSize > 1024;
    return layout->end + 512;
}
