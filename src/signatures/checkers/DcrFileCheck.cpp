/*
 * Sizes Kodak raws by leaving the whole walk to the base class's walkedEnd.
 */
#include "signatures/checkers/DcrFileCheck.h"

DcrFileCheck::DcrFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Dcr, std::move(path), state) {}

uint64_t DcrFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    return walkedEnd(sectorNumber, 512);
}
