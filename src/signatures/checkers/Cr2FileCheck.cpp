/*
 * Sizes a CR2 by the end of its TIFF walk; the preview is reported only after the walk succeeds,
 * so a rejected candidate leaves none from here.
 */
#include "signatures/checkers/Cr2FileCheck.h"

Cr2FileCheck::Cr2FileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Cr2, std::move(path), state) {}

uint64_t Cr2FileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    if (!layout)
        return 0;
    // IFD0's strip is the full-size preview.
    reportStrip(*layout, layout->ifd0(), sectorNumber);
    return layout->end;
}
