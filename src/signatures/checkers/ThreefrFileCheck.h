#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Hasselblad 3FR raw files, sized by the TIFF walk, no margin.
class ThreefrFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"ThreefrFileCheck", "3fr", 73, false};
    ThreefrFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
