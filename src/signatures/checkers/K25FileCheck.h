#pragma once

#include "signatures/checkers/KdcFileCheck.h"

// Kodak DC25 (K25) raw files, sized by the TIFF walk.
class K25FileCheck : public KdcFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"K25FileCheck", "k25", 73, false};
    K25FileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
