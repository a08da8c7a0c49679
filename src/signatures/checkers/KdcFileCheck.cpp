/*
 * Sizes a candidate with the inherited TIFF walk, passing 512 as second argument; the protected
 * constructor lets a derived checker bring its own info and member.
 */
#include "signatures/checkers/KdcFileCheck.h"

KdcFileCheck::KdcFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Kdc, std::move(path), state) {}

KdcFileCheck::KdcFileCheck(const FileCheckInfo& info, TiffRawMember member, std::string path,
                           CarvingState& state)
    : TiffRawFileCheck(info, member, std::move(path), state) {}

uint64_t KdcFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    return walkedEnd(sectorNumber, 512);
}
