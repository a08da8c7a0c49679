#pragma once

#include "signatures/WalkRecord.h"
#include "signatures/checkers/FileCheck.h"

// PNG images, sized by walking the chunks after IHDR while their types are four ASCII letters.
class PngFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"PngFileCheck", "png", 137, false};
    PngFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    // The answer for a walk whose last chunk's CRC lies `total` bytes from the file's first byte.
    uint64_t sizeFrom(uint64_t total);

    WalkRecord walks_; // positions in bytes from the device's first byte
};
