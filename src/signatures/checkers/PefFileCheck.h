#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Pentax PEF raw files, sized by the TIFF walk; reports the largest preview of their chain.
class PefFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"PefFileCheck", "pef", 73, false};
    PefFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
