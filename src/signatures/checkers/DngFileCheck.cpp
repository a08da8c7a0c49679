#include "signatures/checkers/DngFileCheck.h"

DngFileCheck::DngFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Dng, std::move(path), state) {}

uint64_t DngFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    if (!layout)
        return 0;
    // The preview: the first SubIFD of one strip that is not the main image (NewSubfileType 0).
    for (const TiffWalk::Directory& d : layout->directories) {
        const TiffWalk::Entry* kind = layout->find(d, 0x00FE);
        if (d.branch == TiffWalk::Branch::subIfd && kind && kind->value != 0 &&
            reportStrip(*layout, d, sectorNumber))
            break;
    }
    return layout->end + 512;
}
