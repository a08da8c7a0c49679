#pragma once

#include "signatures/checkers/FileCheck.h"

// Windows bitmaps, decided and sized from the candidate bytes alone: "BM", four zero
// reserved bytes, and the file size the header states.
class BmpFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"BmpFileCheck", "bmp", 66, false};
    BmpFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
