#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Nikon NEF raw files, sized by the strips of their SubIFDs; reports the largest preview.
class NefFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"NefFileCheck", "nef", 73, false};
    NefFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
