/*
 * Adds up chunk lengths from the file's first byte until an unknown id or an unusable length marks
 * the end. A failed read gives 0 instead, and a stop request during the walk returns the total
 * reached.
 */
#include "signatures/checkers/RmFileCheck.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr uint32_t kMaxChunkLength = 2136746229;

bool isKnownChunk(const uint8_t* id) {
    static constexpr const char* kKnown[] = {".RMF", "CONT", "DATA", "INDX", "PROP", "MDPR"};
    for (const char* k : kKnown)
        if (std::memcmp(id, k, 4) == 0)
            return true;
    return false;
}

} // namespace

RmFileCheck::RmFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool RmFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), ".RMF", 4) == 0 && loadBE32(bytes.data() + 4) == 18;
}

uint64_t RmFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first) || stopRequested())
        return 0;
    uint64_t total = 0;
    for (;;) {
        uint8_t id[4];
        uint32_t length;
        if (!file.copy(total, id, 4))
            return 0;
        if (!isKnownChunk(id))
            break;
        if (!file.be32(total + 4, length))
            return 0;
        // A zero length would leave total where it is and repeat the same chunk endlessly. The
        // chunk that stops the walk is not counted.
        if (length > kMaxChunkLength || length == 0)
            break;
        // The length covers the chunk's own id and length fields, so an opening chunk of 18 puts
        // the next id at offset 18.
        total += length;
        if (stopRequested())
            break;
    }
    return total;
}
