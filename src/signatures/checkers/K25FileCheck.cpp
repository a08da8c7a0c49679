/*
 * Sizes a candidate with the inherited TIFF walk, passing 0 where KdcFileCheck passes 512.
 */
#include "signatures/checkers/K25FileCheck.h"

K25FileCheck::K25FileCheck(std::string path, CarvingState& state)
    : KdcFileCheck(kInfo, TiffRawMember::K25, std::move(path), state) {}

uint64_t K25FileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    return walkedEnd(sectorNumber, 0);
}
