/*
 * Overrides the test of the first box alone; recognition and sizing otherwise follow the inherited
 * checker.
 */
#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// MPEG-4 video of the "M4V" brand.
class M4vFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"M4vFileCheck", "m4v", 0, true};
    M4vFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
