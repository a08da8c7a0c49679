#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Panasonic RAW files, sized by the TIFF walk; reports the embedded JPEG.
class RawPanasonicFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"RawPanasonicFileCheck", "raw", 73, false};
    RawPanasonicFileCheck(std::string path, CarvingState& state);

protected:
    RawPanasonicFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path, CarvingState& state);
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
