#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Sony SR2 raw files (DSC-R1), sized by the TIFF walk; reports the preview.
class Sr2FileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"Sr2FileCheck", "sr2", 73, false};
    Sr2FileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
