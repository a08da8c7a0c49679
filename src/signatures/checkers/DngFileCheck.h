#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// DNG raw files, sized by the TIFF walk whatever the order of their directories; reports the
// preview.
class DngFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"DngFileCheck", "dng", 73, false};
    DngFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
