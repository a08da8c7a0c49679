#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Sony ARW raw files of any model, sized by the TIFF walk (the A100's raw data by its own
// rule); reports the preview JPEG.
class ArwFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"ArwFileCheck", "arw", 73, false};
    ArwFileCheck(std::string path, CarvingState& state);
    std::string_view parentKey() override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
