#pragma once

#include "signatures/checkers/FileCheck.h"

// AIFF and AIFF-C sound files, sized by their FORM length.
class AifFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"AifFileCheck", "aif", 70, false};
    AifFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    WalkRecord walks_;
};
