#pragma once

#include "signatures/checkers/FileCheck.h"

// GIF87a and GIF89a, sized by walking the blocks after the header to the trailer.
class GifFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"GifFileCheck", "gif", 71, false};
    GifFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
