#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Kodak DCR raw files, sized by the TIFF walk.
class DcrFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"DcrFileCheck", "dcr", 73, false};
    DcrFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
