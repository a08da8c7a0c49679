#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Nikon NEF raw files, sized by the TIFF walk; reports the largest preview of their SubIFDs.
class NefFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"NefFileCheck", "nef", 73, false};
    NefFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
