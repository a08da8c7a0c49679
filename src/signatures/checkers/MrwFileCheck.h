#pragma once

#include "signatures/checkers/FileCheck.h"

// Minolta MRW raw files, sized by the sensor data their PRD block describes.
class MrwFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"MrwFileCheck", "mrw", 0, false};
    MrwFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
