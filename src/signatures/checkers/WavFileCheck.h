/*
 * Accepts a candidate in isFile and sizes it in calculateFileSize; walks_ belongs to the object,
 * so it outlives each call to either one.
 */
#pragma once

#include "signatures/checkers/FileCheck.h"

// WAVE sound files, sized by their RIFF length.
class WavFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"WavFileCheck", "wav", 82, false};
    WavFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    WalkRecord walks_;
};
