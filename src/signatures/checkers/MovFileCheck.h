#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// QuickTime movies: a first box of any known type but "free"; an "ftyp" must carry a "qt" brand.
// A box length of 0 counts as 8.
class MovFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"MovFileCheck", "mov", 0, true};
    MovFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
