/*
 * Sizes a candidate through walkedEnd with a margin of 0 and reports no preview itself.
 */
#include "signatures/checkers/ThreefrFileCheck.h"

ThreefrFileCheck::ThreefrFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Threefr, std::move(path), state) {}

uint64_t ThreefrFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    return walkedEnd(sectorNumber, 0);
}
