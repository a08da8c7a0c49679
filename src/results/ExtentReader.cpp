#include "results/ExtentReader.h"

#include <algorithm>

#include "common/Keys.h"
#include "core/Volume.h"

namespace {

constexpr uint64_t kBlocksPerRead = 8;

bool mulFits(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

bool addFits(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

} // namespace

ExtentAddressing ExtentAddressing::of(const Volume& volume) {
    ExtentAddressing a;
    a.bytesPerSector = static_cast<uint32_t>(std::max(volume.u32BytesInSector(), 0));
    a.volumeStart = volume.HPlusVolStart;
    a.deviceSectors = countsDeviceSectors(volume.volumeContent);
    return a;
}

bool ExtentAddressing::countsDeviceSectors(const std::string& content) {
    return content == keys::kContentAPFS || content == keys::kContentAPFSContainer;
}

uint32_t ExtentReader::sectorsPerBlock(const NewDir& node) const {
    return a_.deviceSectors ? 1u : node.sectorsPerBlock;
}

bool ExtentReader::sectorOf(const NewDir& node, uint64_t block, uint64_t& sector) const {
    if (a_.deviceSectors) {
        sector = block;
        return true;
    }
    uint64_t base = 0, offset = 0;
    return addFits(a_.volumeStart, node.startSectorOffset, base) &&
           mulFits(block, node.sectorsPerBlock, offset) && addFits(base, offset, sector);
}

ExtentReader::Result ExtentReader::runs(const NewDir& node, RunLimit limit, const std::function<bool()>& abort,
                                        const std::function<bool(const ExtentRun&)>& visit) const {
    const uint64_t spb = sectorsPerBlock(node);
    if (node.extentCount == 0 || !node.extentList)
        return Result::Done;
    const uint64_t bps = a_.bytesPerSector;
    if (spb == 0 || bps == 0)
        return Result::Refused;
    const uint64_t blockBytes = spb * bps;
    uint64_t skip = node.firstSectorByteOffset;
    if (skip >= bps)
        return Result::Refused;
    uint64_t capSectors = 0;
    if (!mulFits(limit.blocks, spb, capSectors))
        capSectors = UINT64_MAX;
    capSectors = std::max<uint64_t>(std::min(capSectors, limit.bytes / bps), 1);
    // Bytes still to hand on: the size, counted from the preview's first byte.
    uint64_t left = node.fileSize;
    uint32_t visited = 0;
    for (const ExtP* e = node.extentList; e && visited < node.extentCount && left > 0;
         e = e->next, ++visited) {
        if (abort && abort())
            return Result::Aborted;
        uint64_t first = 0;
        if (e->blockCount > 0 && !sectorOf(node, e->startBlock, first))
            return Result::ReadFailed;
        const uint64_t sectors = uint64_t{e->blockCount} * spb;
        for (uint64_t done = 0; done < sectors && left > 0;) {
            if (abort && abort())
                return Result::Aborted;
            // Whole blocks of what the rest of the file needs; a size read from disk may be
            // near 2^64, so the sum is not formed.
            const uint64_t needed =
                (left / blockBytes + (left % blockBytes + skip + blockBytes - 1) / blockBytes) * spb;
            ExtentRun run;
            run.sectors = std::min({capSectors, sectors - done, needed});
            if (!addFits(first, done, run.sector) || run.sector > UINT64_MAX - run.sectors)
                return Result::ReadFailed;
            run.skip = skip;
            run.keep = std::min(run.sectors * bps - skip, left);
            if (!visit(run))
                return Result::Aborted;
            left -= run.keep;
            skip = 0;
            done += run.sectors;
        }
    }
    return Result::Done;
}

ExtentReader::Result ExtentReader::walk(const NewDir& node, uint64_t maxReadBytes,
                                        const std::function<bool()>& abort,
                                        const std::function<bool(std::span<const uint8_t>)>& sink) const {
    std::vector<uint8_t> buffer;
    Result failed = Result::Done;
    const Result r = runs(node, {kBlocksPerRead, UINT64_MAX}, abort, [&](const ExtentRun& run) {
        const uint64_t bytes = run.sectors * a_.bytesPerSector;
        if (bytes > maxReadBytes || run.sectors > UINT32_MAX) {
            failed = Result::Refused;
            return false;
        }
        buffer.resize(static_cast<size_t>(bytes));
        if (!read_ || !read_(run.sector, static_cast<uint32_t>(run.sectors), buffer.data())) {
            failed = Result::ReadFailed;
            return false;
        }
        return sink(std::span<const uint8_t>(buffer.data() + run.skip, static_cast<size_t>(run.keep)));
    });
    return failed != Result::Done ? failed : r;
}

ExtentReader::Result ExtentReader::readInto(const NewDir& node, uint64_t limit,
                                            const std::function<bool()>& abort,
                                            std::vector<uint8_t>& out) const {
    out.clear();
    Result r = walk(node, limit, abort, [&](std::span<const uint8_t> bytes) {
        if (bytes.size() > limit - out.size())
            return false;
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    });
    // Holding the limit is where loading ends, not a failure.
    if (r == Result::Aborted && !(abort && abort()))
        r = Result::Done;
    return r;
}

ExtentReader::Result ExtentReader::readFirstBlock(const NewDir& node, std::vector<uint8_t>& out) const {
    out.clear();
    if (node.extentCount == 0 || !node.extentList)
        return Result::Done;
    const uint32_t spb = sectorsPerBlock(node);
    if (spb == 0 || a_.bytesPerSector == 0)
        return Result::Refused;
    uint64_t sector = 0;
    if (!sectorOf(node, node.extentList->startBlock, sector))
        return Result::ReadFailed;
    out.resize(static_cast<size_t>(uint64_t{spb} * a_.bytesPerSector));
    if (!read_ || !read_(sector, spb, out.data())) {
        out.clear();
        return Result::ReadFailed;
    }
    return Result::Done;
}
