#include "signatures/checkers/PngFileCheck.h"

#include <cstring>
#include <vector>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr uint64_t kMaxChunkLength = 51404800;
constexpr uint64_t kWalkCap = 52428799;
constexpr uint64_t kHugeTotal = 102809600;
constexpr uint64_t kHugeAnswer = 5242880;

} // namespace

PngFileCheck::PngFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool PngFileCheck::isFile(Candidate bytes, uint64_t) {
    return bytes[0] == 0x89 && std::memcmp(bytes.data() + 1, "PNG", 3) == 0 &&
           std::memcmp(bytes.data() + 12, "IHDR", 4) == 0;
}

uint64_t PngFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    if (stopRequested())
        return 0;
    // total names the CRC of the chunk passed last; the next chunk's length follows it. Another
    // PNG's signature there (at a sector start the walk lands on) is no chunk: the next file
    // begins there. Where the walk goes from a chunk it stepped over depends on the bytes alone,
    // so the pass's walks share it (walks_); the cap counts from the file's first byte.
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const uint64_t bound = SectorNumbering::add(base, kWalkCap + 1);
    walks_.startsAt(base);
    uint64_t total = 29;
    bool ended = true;
    bool afterIend = false; // the last chunk stepped over is IEND: the file's end was read
    for (;;) {
        if (base + total >= bound) {
            ended = false;
            break;
        }
        if (const auto known = walks_.from(base + total, bound)) {
            total = known->at - base;
            afterIend = known->a != 0;
            if (!known->cutBy)
                break;
            continue;
        }
        uint32_t length;
        uint8_t type[4];
        if (!file.be32(total + 4, length) || !file.copy(total + 8, type, 4))
            return 0;
        // Any chunk type of four ASCII letters: registered, private and newer ones (eXIf, acTL, fdAT,
        // cICP, iDOT, ...) alike; a digit or any other byte is no chunk.
        if (!SigValidator::isPngChunkType(loadBE32(type)) || length > kMaxChunkLength)
            break;
        walks_.steppedOn(base + total);
        total += length + 12ull;
        afterIend = std::memcmp(type, "IEND", 4) == 0;
        if (stopRequested())
            return sizeFrom(total);
    }
    walks_.walked(ended ? WalkRecord::endedAt(base + total, afterIend ? 1 : 0)
                        : WalkRecord::cutAt(base + total, bound, afterIend ? 1 : 0));
    endConfirmed_ = ended && afterIend;
    return sizeFrom(total);
}

uint64_t PngFileCheck::sizeFrom(uint64_t total) {
    if (total > kHugeTotal)
        total = guessed(kHugeAnswer);
    // Past the last chunk's CRC, plus a margin of 512.
    return total < 50 ? 0 : total + 516;
}
