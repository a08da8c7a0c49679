#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Sony ARW raw files of the A900 family and the A100, sized by their raw strips; reports
// the preview JPEG.
class ArwFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"ArwFileCheck", "arw", 73, false};
    ArwFileCheck(std::string path, CarvingState& state);
    std::string_view parentKey() override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
