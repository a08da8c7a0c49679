#include "signatures/checkers/AifFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kChunkSumCap = 4294967280ull;
constexpr uint64_t kCapAnswer = 62914560;
constexpr uint64_t kLargeTotal = 2147483640;
constexpr uint64_t kLargeAnswer = 62915072;

bool isKnownChunkType(const uint8_t* type) {
    static constexpr const char* kKnown[] = {"(c) ", "AESD", "ANNO", "APPL", "AUTH", "COMM", "COMT",
                                             "FVER", "INST", "MARK", "MIDI", "NAME", "SSND"};
    for (const char* k : kKnown)
        if (std::memcmp(type, k, 4) == 0)
            return true;
    return false;
}

} // namespace

AifFileCheck::AifFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool AifFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    if (std::memcmp(bytes.data(), "FORM", 4) != 0 || std::memcmp(bytes.data() + 8, "AIF", 3) != 0)
        return false;
    // The chunk after the first one (normally COMM) must be one the walk knows.
    const uint64_t firstChunkSize = uint64_t{bytes[16]} << 24 | uint64_t{bytes[17]} << 16 |
                                    uint64_t{bytes[18]} << 8 | bytes[19];
    FileBytes file = fileAt(sectorNumber);
    uint8_t type[4];
    return file.copy(firstChunkSize + 20, type, 4) && isKnownChunkType(type);
}

uint64_t AifFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    if (stopRequested())
        return 512;
    // The chunks' sum; the 12-byte FORM header is not counted.
    uint64_t total = 0;
    for (;;) {
        uint8_t type[4];
        uint32_t size;
        if (!file.copy(12 + total, type, 4))
            return 0;
        if (!isKnownChunkType(type))
            break;
        if (!file.be32(12 + total + 4, size))
            return 0;
        total += size + 8ull;
        if (std::memcmp(type, "NAME", 4) == 0 || std::memcmp(type, "ANNO", 4) == 0)
            total += 1;
        if (total > kChunkSumCap)
            return guessed(kCapAnswer);
        if (stopRequested())
            break;
    }
    if (total > kLargeTotal)
        return guessed(kLargeAnswer);
    return total < 1024 ? 512 : total + 512;
}
