#pragma once

#include "signatures/checkers/FileCheck.h"

// AMR speech files, narrow or wide band, sized by walking their frames.
class AmrFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"AmrFileCheck", "amr", 35, false};
    AmrFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    bool bWideBandAmr = false;
};
