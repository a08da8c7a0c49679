/*
 * Drives a carving pass over a range of units: reads them in large batches, skips what is
 * unreadable, in use or already listed, and gives the remaining sectors to the examiner one by
 * one. Each batch is divided into chunks, the step at which read failures, usage and progress are
 * handled. The examiner's answer can move the position forward by several units, even beyond the
 * batch. A stop request is checked before each batch, chunk, unit and further sector, and the
 * totals reached so far are returned.
 */
#include "carving/CarvingLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "carving/UnitExaminer.h"
#include "core/ScanCheckpoint.h"
#include "core/ScanProgress.h"
#include "core/Volume.h"
#include "device/DeviceIO.h"

CarvingLoop::CarvingLoop(const CarvingRun& run, CarvingGeometry& geometry, UnitExaminer& examiner,
                         ScanCheckpoint& checkpoint, std::string statusText)
    : run_(run), geometry_(geometry), examiner_(examiner), checkpoint_(checkpoint),
      statusText_(std::move(statusText)) {}

// Rounds the minimum read up to whole units and then to whole chunks, so the result is a multiple
// of kChunkUnits and at least one chunk.
uint64_t CarvingLoop::unitsPerRead(uint32_t sectorsPerUnit, uint32_t bytesPerSector) {
    const uint64_t unitBytes = std::max<uint64_t>(1, uint64_t{sectorsPerUnit} * bytesPerSector);
    const uint64_t units = (kMinimumReadBytes + unitBytes - 1) / unitBytes;
    const uint64_t chunks = std::max<uint64_t>(1, (units + kChunkUnits - 1) / kChunkUnits);
    // One read stays within what a sector reader takes at once.
    const uint64_t maxChunks = std::max<uint64_t>(1, (uint64_t{INT32_MAX} / 2) / (kChunkUnits * unitBytes));
    return std::min(chunks, maxChunks) * kChunkUnits;
}

bool CarvingLoop::readUnits(uint64_t unit, uint64_t count, uint8_t* into) {
    const uint64_t sectors = count * geometry_.sectorsPerUnit();
    return run_.volume.readSector(geometry_.deviceSectorOfUnit(unit), static_cast<int32_t>(sectors), into);
}

void CarvingLoop::announce(uint64_t unit, uint64_t count) {
    // Purely a hint, so its result is ignored; count is 0 once the range has been read to its end.
    if (adviceFd_ < 0 || count == 0)
        return;
    const uint64_t bps = geometry_.numbering().bytesPerSector;
    const uint64_t offset = SectorNumbering::mul(geometry_.deviceSectorOfUnit(unit), bps);
    const uint64_t length = count * geometry_.sectorsPerUnit() * bps;
    if (offset <= static_cast<uint64_t>(INT64_MAX))
        ::posix_fadvise(adviceFd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

CarvingLoop::Totals CarvingLoop::run() {
    Volume& v = run_.volume;
    const uint32_t spu = geometry_.sectorsPerUnit();
    const uint32_t bps = geometry_.numbering().bytesPerSector;
    const CarvingRange range = carvingRange(geometry_.unitCount(), v.startPos, v.endPos);
    Totals t;
    t.firstUnit = geometry_.firstUnitNumber() + range.firstUnit;
    t.endUnit = t.firstUnit + range.unitsInRange;

    ScanProgress progress(v, statusText_, range.unitsInRange, spu);
    progress.start();
    ScanCheckpoint& checkpoint = checkpoint_;
    const uint64_t start = checkpoint.startUnit(v, run_.startAt, t.firstUnit, t.endUnit,
                                                [this](uint64_t u) { return geometry_.volumeSectorOfUnit(u); });
    if (start >= t.endUnit || bps == 0)
        return t;
    // Has to happen before the first sector is examined, so that the examiner starts with the
    // state belonging to this position.
    if (v.autoCrashRecovery)
        examiner_.resumeAt(geometry_.volumeSectorOfUnit(start));
    // A reference into the totals, so every way out of the loop returns the current count. It
    // starts with the units before the resume point, which keeps progress relative to the whole
    // range.
    uint64_t& done = t.unitsDone;
    done = start - t.firstUnit;

    // One descriptor for the run keeps the device's cache; a second, read-only too, only
    // carries the read-ahead advice.
    devio::DevicePass pass(v.cPath());
    adviceFd_ = ::open(v.cPath().c_str(), O_RDONLY | O_CLOEXEC);
    // Closes the descriptor on every way out and resets the member to -1, so that announce does
    // nothing afterwards.
    struct CloseAdvice {
        int& fd;
        ~CloseAdvice() {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    } closeAdvice{adviceFd_};
    if (adviceFd_ >= 0)
        ::posix_fadvise(adviceFd_, 0, 0, POSIX_FADV_SEQUENTIAL);

    const uint64_t perRead = unitsPerRead(spu, bps);
    const size_t unitBytes = static_cast<size_t>(spu) * bps;
    const auto buffer = std::make_unique<uint8_t[]>(perRead * unitBytes);
    std::vector<uint8_t> chunkRead(perRead / kChunkUnits + 1);
    std::array<uint8_t, kChunkUnits> used{};
    const bool freeOnly = geometry_.freeSpaceOnly();
    const uint32_t examined = geometry_.sectorsExamined();
    const auto stopped = [&v] { return v.stopTreeThread() != 0; };

    uint64_t pos = start;
    bool stop = false;
    while (pos < t.endUnit && !stop) {
        if (stopped())
            break;
        const uint64_t n = std::min(perRead, t.endUnit - pos);
        const uint64_t chunks = (n + kChunkUnits - 1) / kChunkUnits;
        const bool all = readUnits(pos, n, buffer.get());
        // When the batch read fails, each chunk is read again by itself, so a bad spot costs one
        // chunk and not the whole batch.
        for (uint64_t c = 0; c < chunks; ++c) {
            const uint64_t count = std::min(kChunkUnits, n - c * kChunkUnits);
            chunkRead[c] = all || readUnits(pos + c * kChunkUnits, count, buffer.get() + c * kChunkUnits * unitBytes);
        }
        announce(pos + n, std::min(perRead, t.endUnit - pos - n));

        uint64_t u = pos;
        // No chunk index equals UINT64_MAX, so the first unit always goes through the chunk setup.
        uint64_t chunk = UINT64_MAX, chunkStart = 0;
        while (u < pos + n) {
            const uint64_t c = (u - pos) / kChunkUnits;
            if (c != chunk) {
                chunk = c;
                chunkStart = pos + c * kChunkUnits;
                const uint64_t count = std::min(kChunkUnits, pos + n - chunkStart);
                if (stopped()) {
                    stop = true;
                    break;
                }
                if (done != 0)
                    progress.report(done);
                if (!chunkRead[c]) {
                    // A span can land in the middle of a chunk, so only the units from u on are
                    // counted. For a chunk of units 64 to 127 entered at 100, rest is 28.
                    const uint64_t rest = chunkStart + count - u;
                    done += rest;
                    checkpoint.skipped(rest);
                    ++t.readFailures;
                    u += rest;
                    continue;
                }
                if (freeOnly) {
                    // Reset for each chunk: usage leaves undecided entries alone, and they would
                    // otherwise keep the previous chunk's answers.
                    used.fill(1);
                    geometry_.usage(chunkStart, std::span<uint8_t>(used.data(), count));
                }
            }
            if (stopped()) {
                stop = true;
                break;
            }
            // Both notifications come before the usage and listing checks, so units that are then
            // skipped are reported too.
            if (run_.unitReached)
                run_.unitReached(u);
            examiner_.unitReached();
            ++done;
            if (freeOnly && used[u - chunkStart] != 0) {
                ++u;
                continue;
            }
            const uint32_t unlisted = geometry_.sectorsBeforeListedFile(u, v.btreeFirstFileBlock.get());
            if (unlisted == 0) {
                ++u;
                continue;
            }
            uint64_t span = 0;
            const uint8_t* unitBytesAt = buffer.get() + (u - pos) * unitBytes;
            // Stops before a listed file and after the first sector that yields a span. With 8
            // sectors examined per unit and a listed file at the fourth, only sectors 0 to 2 are
            // tried.
            for (uint32_t k = 0; k < std::min(examined, unlisted) && span == 0; ++k) {
                if (k != 0 && stopped()) {
                    stop = true;
                    break;
                }
                checkpoint.unit(u);
                ++t.sectorsExamined;
                const UnitExaminer::Position at{u, k, SectorNumbering::add(geometry_.volumeSectorOfUnit(u), k)};
                span = examiner_.examine(std::span<const uint8_t>(unitBytesAt + size_t{k} * bps, bps), at);
            }
            if (stop)
                break;
            if (span != 0) {
                // The span counts from u, which done already includes. At unit 500 with the range
                // ending at 510, a span of 20 becomes 10: done grows by 9 more and u moves to 510.
                span = std::min(span, t.endUnit - u);
                done += span - 1;
                u += span;
            } else {
                ++u;
            }
        }
        // The next batch starts where the last span ended, which may lie past pos + n. Chunks are
        // therefore counted from pos and not from fixed unit numbers.
        pos = u;
    }
    return t;
}
