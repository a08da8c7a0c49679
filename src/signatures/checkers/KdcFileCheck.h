#pragma once

#include "signatures/checkers/TiffRawFileCheck.h"

// Kodak KDC raw files, sized by the primary image's strips.
class KdcFileCheck : public TiffRawFileCheck {
public:
    static constexpr FileCheckInfo kInfo{"KdcFileCheck", "kdc", 73, false};
    KdcFileCheck(std::string path, CarvingState& state);

protected:
    KdcFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path, CarvingState& state);
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
    // The end of the primary image's strips; false to reject. K25 files keep their arrays
    // in IFD0 even for two values and have no limit on SubIFD strip counts.
    bool primaryImageEnd(Candidate bytes, uint64_t sectorNumber, bool k25, uint64_t& end);
};
