#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Canon CR2 raw files, sized by the TIFF walk, no margin; reports the full-size preview of IFD0.
class Cr2FileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"Cr2FileCheck", "cr2", 73, false};
    Cr2FileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
