#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Kodak KDC raw files, sized by the TIFF walk.
class KdcFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"KdcFileCheck", "kdc", 73, false};
    KdcFileCheck(std::string path, CarvingState& state);

protected:
    KdcFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path, CarvingState& state);
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
