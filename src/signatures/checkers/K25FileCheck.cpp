#include "signatures/checkers/K25FileCheck.h"

K25FileCheck::K25FileCheck(std::string path, CarvingState& state)
    : KdcFileCheck(kInfo, TiffRawMember::K25, std::move(path), state) {}

uint64_t K25FileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    uint64_t end;
    if (!primaryImageEnd(bytes, sectorNumber, true, end))
        return 0;
    return end >= 100 && end <= kMaxEnd ? end : 0;
}
