#include "signatures/checkers/AifFileCheck.h"

#include <cstring>

namespace {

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

// The FORM length is kept when the chunks lead to it, whatever their types (an ID3 tag among
// them): then a cover inside is a file beside it. One never written (0, or short of the chunks)
// ends where the chain breaks; samples of an unwritten length are claimed at the media default.
uint64_t AifFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    if (stopRequested())
        return 512;
    const uint64_t length = chunkedLength(sectorNumber, RiffChunks::Kind::form, walks_);
    return !endConfirmed_ && length > kLargeTotal ? guessed(kLargeAnswer) : length;
}
