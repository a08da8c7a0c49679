/*
 * Turns a node's extent list into sector reads and hands the file's bytes on in order.
 * ExtentAddressing captures what the volume contributes, sectorOf maps a block to a sector, and
 * walk reads groups of blocks, trimming the first and last to the file's bounds. readInto collects
 * walk's output up to a limit, while readFirstBlock bypasses walk and reads a single block
 * untrimmed.
 */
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
    // A negative sector size becomes 0, which walk and readFirstBlock refuse before they calculate
    // with it.
    a.bytesPerSector = static_cast<uint32_t>(std::max(volume.u32BytesInSector(), 0));
    a.volumeStart = volume.HPlusVolStart;
    a.deviceSectors =
        volume.volumeContent == keys::kContentAPFS || volume.volumeContent == keys::kContentAPFSContainer;
    return a;
}

uint32_t ExtentReader::sectorsPerBlock(const NewDir& node) const {
    return a_.deviceSectors ? 1u : node.sectorsPerBlock;
}

bool ExtentReader::sectorOf(const NewDir& node, uint64_t block, uint64_t& sector) const {
    // Here block numbers already are sectors. Otherwise block 10 with 8 sectors per block, volume
    // start 2048 and offset 0 gives 2048 + 80 = 2128; an overflow returns false.
    if (a_.deviceSectors) {
        sector = block;
        return true;
    }
    uint64_t base = 0, offset = 0;
    return addFits(a_.volumeStart, node.startSectorOffset, base) &&
           mulFits(block, node.sectorsPerBlock, offset) && addFits(base, offset, sector);
}

ExtentReader::Result ExtentReader::walk(const NewDir& node, uint64_t maxReadBytes,
                                        const std::function<bool()>& abort,
                                        const std::function<bool(std::span<const uint8_t>)>& sink) const {
    const uint32_t spb = sectorsPerBlock(node);
    if (node.extentCount == 0 || !node.extentList)
        return Result::Done;
    if (spb == 0 || a_.bytesPerSector == 0)
        return Result::Refused;
    const uint64_t blockBytes = uint64_t{spb} * a_.bytesPerSector;
    uint64_t skip = node.firstSectorByteOffset;
    // The offset must lie within the first sector. This also keeps bytes - skip below from
    // wrapping, as a read is at least one sector long.
    if (skip >= a_.bytesPerSector)
        return Result::Refused;
    // Bytes still to hand on: the size, counted from the preview's first byte.
    uint64_t left = node.fileSize;
    std::vector<uint8_t> buffer;
    uint32_t visited = 0;
    for (const ExtP* e = node.extentList; e && visited < node.extentCount && left > 0;
         e = e->next, ++visited) {
        // Asked here as well as before each read, so a run of empty extents can still be aborted.
        if (abort && abort())
            return Result::Aborted;
        for (uint64_t done = 0; done < e->blockCount && left > 0;) {
            if (abort && abort())
                return Result::Aborted;
            // Whole groups, or just the blocks the rest of the file needs.
            const uint64_t needed = (left + skip + blockBytes - 1) / blockBytes;
            // With 4096-byte blocks, 10000 bytes left and a skip of 100, needed is 14195 / 4096 =
            // 3 blocks; of the 12288 bytes read, 10000 are kept.
            const uint64_t blocks = std::min({kBlocksPerRead, e->blockCount - done, needed});
            const uint64_t bytes = blocks * blockBytes;
            if (bytes == 0 || bytes > maxReadBytes)
                return Result::Refused;
            uint64_t sector = 0, block = 0;
            if (!addFits(e->startBlock, done, block) || !sectorOf(node, block, sector))
                return Result::ReadFailed;
            buffer.resize(static_cast<size_t>(bytes));
            if (!read_(sector, static_cast<uint32_t>(blocks * spb), buffer.data()))
                return Result::ReadFailed;
            const uint64_t keep = std::min(bytes - skip, left);
            if (!sink(std::span<const uint8_t>(buffer.data() + skip, static_cast<size_t>(keep))))
                return Result::Aborted;
            left -= keep;
            // The offset applies to the first read alone; later ones are used from their first
            // byte.
            skip = 0;
            done += blocks;
        }
    }
    // Also reached when the extents end before the file size is met, so Done does not promise that
    // fileSize bytes were delivered.
    return Result::Done;
}

ExtentReader::Result ExtentReader::readInto(const NewDir& node, uint64_t limit,
                                            const std::function<bool()>& abort,
                                            std::vector<uint8_t>& out) const {
    out.clear();
    Result r = walk(node, limit, abort, [&](std::span<const uint8_t> bytes) {
        // A piece that would pass the limit is dropped whole. With a limit of 10000 and 4096-byte
        // pieces, out ends with 8192 bytes.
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
    if (!read_(sector, spb, out.data())) {
        // Emptied so that a failed read does not leave filler bytes that look like content.
        out.clear();
        return Result::ReadFailed;
    }
    return Result::Done;
}
