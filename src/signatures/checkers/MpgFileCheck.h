#pragma once

#include "signatures/checkers/FileCheck.h"

// MPEG-1/2 program streams and video elementary streams, walked by their start codes. A
// found file is to be jumped over (skipPastFoundFile).
class MpgFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"MpgFileCheck", "mpg", 0, false};
    MpgFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    uint64_t sequenceStreamSize(FileBytes& file);
    uint64_t programStreamSize(FileBytes& file);

    bool bHeader0x1B3 = false;
};
