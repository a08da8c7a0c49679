/*
 * A candidate must open with an 18-byte ".RMF" chunk; sizing then steps from chunk to chunk until
 * an id or length stops it.
 */
#pragma once

#include "signatures/checkers/FileCheck.h"

// RealMedia files, sized by walking their top-level chunks.
class RmFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"RmFileCheck", "rm", 46, false};
    RmFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
