#pragma once

#include "signatures/checkers/FileCheck.h"

// Canon CIFF raw files, sized by the root heap's table pointer at their end; reports the
// JPEG the table lists.
class CrwFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"CrwFileCheck", "crw", 73, false};
    CrwFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
