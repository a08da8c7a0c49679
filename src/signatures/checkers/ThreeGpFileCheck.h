#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// 3GPP files: an "ftyp" box of a "3gp" brand, whatever its length; the next box is not tested.
class ThreeGpFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"ThreeGpFileCheck", "3gp", 0, true};
    ThreeGpFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
