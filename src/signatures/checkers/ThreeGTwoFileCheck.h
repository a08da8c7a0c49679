#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// 3GPP2 files: an "ftyp" box of a "3g2" brand, whatever its length; the next box is not tested.
class ThreeGTwoFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"ThreeGTwoFileCheck", "3g2", 0, true};
    ThreeGTwoFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
