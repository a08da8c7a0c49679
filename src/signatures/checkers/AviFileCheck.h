#pragma once

#include "signatures/checkers/FileCheck.h"

// AVI films, sized by their RIFF length; an OpenDML film's AVIX parts after it are its own.
class AviFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"AviFileCheck", "avi", 82, false};
    AviFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    WalkRecord walks_;
    WalkRecord parts_; // the AVIX parts after a film's end, from each part boundary
};
