/*
 * Recognises a MIDI file by its magic bytes and sizes it from its own length fields. isFile
 * records in bRiffMidiFile which layout it saw, and calculateFileSize picks its path by that flag,
 * so isFile must run first on the same candidate.
 */
#include "signatures/checkers/MidFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kLargeTotal = 2147483640;
constexpr uint64_t kLargeAnswer = 15728640;
constexpr uint64_t kMinimum = 4096;

} // namespace

MidFileCheck::MidFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool MidFileCheck::isFile(Candidate bytes, uint64_t) {
    bRiffMidiFile = false;
    if (std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "RMID", 4) == 0) {
        bRiffMidiFile = true;
        return true;
    }
    return std::memcmp(bytes.data(), "MThd", 4) == 0 && std::memcmp(bytes.data() + 14, "MTrk", 4) == 0;
}

uint64_t MidFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    if (bRiffMidiFile) {
        uint32_t riffSize;
        if (!file.le32(4, riffSize))
            return 0;
        const uint64_t size = riffSize + 8ull;
        if (size > kLargeTotal)
            return guessed(kLargeAnswer);
        return size < kMinimum ? 0 : chunkedLength(sectorNumber, RiffChunks::Kind::riff, walks_);
    }
    uint16_t tracks;
    if (!file.be16(10, tracks) || tracks == 0 || stopRequested())
        return 0;
    // The header chunk takes 14 bytes. Each track then adds its length and an 8-byte chunk header:
    // a first track of 5,000 bytes moves total from 14 to 5,022.
    uint64_t total = 14;
    for (uint32_t t = 0; t < tracks; ++t) {
        uint8_t type[4];
        uint32_t length;
        if (!file.copy(total, type, 4))
            return 0;
        // Fewer tracks than announced: the file ends at the foreign chunk, with 512 bytes added.
        if (std::memcmp(type, "MTrk", 4) != 0)
            return total < kMinimum ? 0 : total + 512;
        if (!file.be32(total + 4, length))
            return 0;
        total += length + 8ull;
        if (total > kLargeTotal)
            return guessed(kLargeAnswer);
        if (stopRequested())
            break;
    }
    return total < kMinimum ? 0 : total;
}
