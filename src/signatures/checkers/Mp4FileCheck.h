#pragma once

#include "signatures/checkers/IsoBaseMediaFileCheck.h"

// MPEG-4 files of any brand the other ISO base media checkers do not take (and none
// starting 'q' or with 't' second). A second "ftyp" box starts the next file.
class Mp4FileCheck : public IsoBaseMediaFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"Mp4FileCheck", "mp4", 0, true};
    Mp4FileCheck(std::string path, CarvingState& state);

protected:
    bool acceptsFirstBox(Candidate bytes) const override;
};
