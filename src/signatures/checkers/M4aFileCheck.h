/*
 * Overrides the test of the first box alone; recognition and sizing otherwise follow the inherited
 * checker.
 */
#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// MPEG-4 audio (brand "M4A").
class M4aFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"M4aFileCheck", "m4a", 0, true};
    M4aFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
