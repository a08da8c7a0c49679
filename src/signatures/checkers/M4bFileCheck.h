/*
 * Overrides the test of the first box alone; recognition and sizing otherwise follow the inherited
 * checker.
 */
#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// MPEG-4 audio books (brand "M4B").
class M4bFileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"M4bFileCheck", "m4b", 0, true};
    M4bFileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
