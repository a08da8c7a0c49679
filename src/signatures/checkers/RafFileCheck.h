#pragma once

#include "signatures/checkers/FileCheck.h"

// Fujifilm RAF raw files, sized by their CFA block; reports the preview JPEG of the header.
class RafFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"RafFileCheck", "raf", 70, false};
    RafFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
