/*
 * Recognises an MPEG stream by its first start code and measures it by following the later ones.
 * isFile must run first on the same candidate, because it leaves two results for the sizing:
 * bHeader0x1B3 chooses between sequenceStreamSize and programStreamSize, and mpgPackHeaderLength
 * in the shared state is the step over a pack header. calculateFileSize clears skipPastFoundFile
 * and sets it for a total of 10,241 bytes or more.
 */
#include "signatures/checkers/MpgFileCheck.h"

#include <algorithm>

#include "common/ByteOrder.h"

namespace {

constexpr uint64_t kSkipFrom = 10241;
constexpr uint64_t kStreamCap = 4294967280ull;
constexpr uint64_t kCapAnswer = 62914560;
constexpr uint64_t kProbeDistance = 11620;

bool isFollowingStartCode(uint32_t v) {
    return v == 0x1B8 || v == 0x1BB || v == 0x1BD || v == 0x1BE || v == 0x1BF || v == 0x1C0 || v == 0x1E0;
}

// Codes a sequence-stream search stops at: picture, 0x1B0 to 0x1B6, sequence end, group.
bool isSequenceCode(uint32_t v) {
    return v == 0x100 || (v >= 0x1B0 && v <= 0x1B8);
}

// What may follow a sequence end for the stream to go on.
bool continuesAfterSequenceEnd(uint32_t v) {
    return v == 0x1B8 || (v >= 0x1BA && v <= 0x1C0) || v == 0x1DF || v == 0x1E0 || v == 0x1EF || v == 0x100;
}

bool isProbeTarget(uint32_t v) {
    return (v >= 0x1BA && v <= 0x1C0) || v == 0x1E7 || v == 0x1E8 || v == 0x1EF;
}

} // namespace

MpgFileCheck::MpgFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool MpgFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    bHeader0x1B3 = false;
    const uint32_t code = loadBE32(bytes.data());
    if (code != 0x1B3 && code != 0x1BA)
        return false;
    FileBytes file = fileAt(sectorNumber);
    // The distance to the next start code serves as the length of every pack header in the walk.
    // An MPEG-2 pack header without stuffing has 14 bytes, so the search stops at 14.
    for (uint32_t at = 4; at <= 49; ++at) {
        uint32_t v;
        if (!file.be32(at, v))
            return false;
        if (isFollowingStartCode(v)) {
            state_.mpgPackHeaderLength = at;
            bHeader0x1B3 = code == 0x1B3;
            return true;
        }
    }
    return false;
}

uint64_t MpgFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    state_.skipPastFoundFile = false;
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    uint64_t total;
    if (bHeader0x1B3) {
        total = sequenceStreamSize(file);
        // Past the cap this path answers 0, while programStreamSize answers with a guessed size.
        if (total > kStreamCap)
            return 0;
    } else {
        if (stopRequested())
            return 0;
        total = programStreamSize(file);
    }
    if (total >= kSkipFrom)
        state_.skipPastFoundFile = true;
    return total;
}

// From start code to start code, each searched for within a limit that the picture size
// gives; the walk ends where a search finds nothing or the stream ends.
uint64_t MpgFileCheck::sequenceStreamSize(FileBytes& file) {
    // Width and height are 12-bit fields that share byte 5, hence the two overlapping reads. Bytes
    // 16 01 20 give 0x160 = 352 and 0x120 = 288.
    uint16_t horizontal, vertical;
    if (!file.be16(4, horizontal) || !file.be16(5, vertical))
        return 0;
    const uint32_t w = horizontal >> 4;
    const uint32_t h = vertical & 0xFFF;
    // For 352 x 288 and sectors of 512 bytes this is 304,128 + 1,024 = 305,152 bytes. Two 12-bit
    // factors times 3 stay well within 32 bits.
    const uint32_t limit = 3 * w * h + 2 * bytesPerSector();
    uint64_t total = 4;
    if (limit == 0)
        return total;
    for (;;) {
        uint64_t found = UINT64_MAX;
        uint32_t code = 0;
        // Scans the window in memory directly; a value that straddles its end is read whole.
        for (uint64_t at = total; at < total + limit && found == UINT64_MAX;) {
            const std::span<const uint8_t> run = file.from(at);
            if (run.empty())
                return 0;
            if (stopRequested())
                return total;
            // A code must start before the limit, though its last bytes may lie beyond it.
            const uint64_t inRun = std::min<uint64_t>(run.size(), total + limit - at);
            uint64_t i = 0;
            for (; i + 4 <= run.size() && i < inRun; ++i) {
                if (run[i] != 0 || run[i + 1] != 0 || run[i + 2] != 1)
                    continue;
                const uint32_t v = 0x100u | run[i + 3];
                if (isSequenceCode(v)) {
                    found = at + i;
                    code = v;
                    break;
                }
            }
            if (found != UINT64_MAX)
                break;
            // Fewer than 4 bytes of the run are left here. One position is read through the file,
            // then the outer loop fetches a new run one byte further on, so the search advances
            // even on a very short run.
            if (i < inRun) {
                uint32_t v;
                if (!file.be32(at + i, v))
                    return 0;
                if (isSequenceCode(v)) {
                    found = at + i;
                    code = v;
                    break;
                }
                ++i;
            }
            at += i;
        }
        if (found == UINT64_MAX)
            return total;
        total = found + 4;
        if (total > kStreamCap)
            return total;
        // A sequence end closes the file unless a listed code follows at once; then the next
        // sequence counts as part of the same file.
        if (code == 0x1B7) {
            uint32_t next;
            if (!file.be32(total, next))
                return 0;
            if (!continuesAfterSequenceEnd(next))
                return total;
        }
    }
}

// Pack by pack and packet by packet; bytes that are neither are probed past or skipped a
// few at a time, and too many of them end the stream.
uint64_t MpgFileCheck::programStreamSize(FileBytes& file) {
    uint64_t total = 0;
    bool resync = false;
    bool zeroBytesAllowed = true;
    uint32_t skipped = 0;
    for (;;) {
        uint32_t v;
        if (!file.be32(total, v))
            return 0;
        // A pack header is stepped over by the length isFile found, which is at least 4. The other
        // codes have a 16-bit length behind them: 2,028 there moves total by 2,034, as code and
        // length field take 6 bytes.
        if (v == 0x1BA || (v >= 0x1B9 && v <= 0x1EF)) {
            if (v == 0x1BA) {
                total += state_.mpgPackHeaderLength;
            } else {
                uint16_t length;
                if (!file.be16(total + 4, length))
                    return 0;
                total += length + 6ull;
            }
            resync = false;
            zeroBytesAllowed = true;
            skipped = 0;
        } else if (!resync) {
            // At the first unknown value the walk looks once, 11,620 bytes ahead. A listed code
            // there carries it across the gap; otherwise it goes on byte by byte until a known
            // code resets the state.
            uint32_t ahead;
            if (!file.be32(total + kProbeDistance, ahead))
                return 0;
            if (isProbeTarget(ahead))
                total += kProbeDistance;
            else
                resync = true;
        } else {
            if (!zeroBytesAllowed)
                return total;
            total += 1;
            ++skipped;
            // With nonzero values the 50th skipped byte uses up the allowance, with zeros the
            // 100th; the next unknown value then ends the stream.
            if ((skipped > 99 && v == 0) || (skipped > 49 && v != 0))
                zeroBytesAllowed = false;
        }
        if (total > kStreamCap) {
            state_.skipPastFoundFile = true;
            return guessed(kCapAnswer);
        }
        if (stopRequested())
            return total;
    }
}
