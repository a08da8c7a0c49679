#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// TIFF images, plain or from cameras, sized by the TIFF walk; a Canon TIFF's maker-note JPEG
// is counted in.
class TiffFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"TiffFileCheck", "tiff", 73, false};
    TiffFileCheck(std::string path, CarvingState& state);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    uint64_t canonTiffJpgEnd(FileBytes& file, const TiffWalk::Layout& layout);
    uint64_t jpgFileSizeCalculation(FileBytes& file, uint64_t offset);
};
