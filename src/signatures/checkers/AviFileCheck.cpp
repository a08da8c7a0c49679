#include "signatures/checkers/AviFileCheck.h"

#include <cstring>

AviFileCheck::AviFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool AviFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "AVI LIST", 8) == 0;
}

// The RIFF length is kept when the chunks lead to it: then the frames inside are files beside it.
uint64_t AviFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    const uint64_t riffSize = uint64_t{bytes[4]} | uint64_t{bytes[5]} << 8 | uint64_t{bytes[6]} << 16 |
                              uint64_t{bytes[7]} << 24;
    if (riffSize > RiffChunks::kLargestRiff && !RiffChunks::unwritten(static_cast<uint32_t>(riffSize)))
        return 0;
    // A recording never finished is kept whatever its stated length: the smallest one only
    // holds for finished files.
    return chunkedLength(sectorNumber, RiffChunks::Kind::riff, walks_, &parts_, riffSize < 10240);
}
