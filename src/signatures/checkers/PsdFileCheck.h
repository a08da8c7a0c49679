#pragma once

#include "signatures/PsdSections.h"
#include "signatures/checkers/FileCheck.h"

// Photoshop documents (version 1): walked by their sections to the image data, whose exact
// length raw and RLE documents state; others' data run to a run of zero words or an estimate
// of their size from the image's dimensions.
class PsdFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"PsdFileCheck", "psd", 56, false};
    PsdFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

    // Bytes of image data per 5,184 pixels (72 x 72) by colour mode and depth; 0 for a pair
    // that has none.
    static float imageFactor(uint32_t colourMode, uint32_t depth);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    PsdSections::RowTables rowTables_;
};
