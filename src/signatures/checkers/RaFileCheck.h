#pragma once

#include "signatures/checkers/FileCheck.h"

// RealAudio 3 and 4 files, sized by their header length and an optional RaTC chunk.
class RaFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"RaFileCheck", "ra", 46, false};
    RaFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
