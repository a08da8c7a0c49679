#pragma once

#include <cstdint>
#include <optional>

// The one sector-numbering contract of signature search. Three counts are in use:
//
//   device sector  counted from sector 0 of the device that is read (the disk, or the
//                  partition device): what DMedia::readSector takes, and what the file-type
//                  checkers receive, since they read the device themselves.
//   volume sector  counted from the scanned volume's first sector, which is device sector
//                  hPlusVolStart: what the carving drivers examine, and what registration
//                  stores as a carved file's extent start (with startSectorOffset 0 and one
//                  sector per block), so that saving reads device sector
//                  hPlusVolStart + startSectorOffset + start x sectorsPerBlock.
//   data block     counted from the volume's data start, volume sector blocksStartsAtSector
//                  (the first sector of a FAT data area; 0 elsewhere): what a validator
//                  receives as its block, what every position it computes counts in, and
//                  what its volume size V counts.
//
// The receiver defines what it receives; callers convert with the functions below:
// a driver that examines volume sector s hands dataBlockOfVolumeSector(s) to the validator
// dispatch, s to registration, and deviceSectorOfVolumeSector(s) to a checker.
// A file-system pass files every file it lists under its first-block key, the device sector
// of the file's first byte; carving looks up the device sectors of each unit under the same
// key and finds nothing there again. Whatever a pass counts in (clusters, allocation blocks,
// APFS blocks, a volume inside a partition), the key is one number on the device.
//
// All arithmetic is 64-bit and saturates, so a hostile count can point past the device
// (where reads find nothing) but never wrap back into it.
struct SectorNumbering {
    uint64_t hPlusVolStart = 0;
    uint64_t blocksStartsAtSector = 0;
    uint32_t bytesPerSector = 512;

    static constexpr uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
    static constexpr uint64_t mul(uint64_t a, uint64_t b) {
        return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
    }

    constexpr uint64_t deviceSectorOfVolumeSector(uint64_t volumeSector) const {
        return add(hPlusVolStart, volumeSector);
    }
    constexpr uint64_t volumeSectorOfDataBlock(uint64_t block) const {
        return add(blocksStartsAtSector, block);
    }
    constexpr uint64_t deviceSectorOfDataBlock(uint64_t block) const {
        return deviceSectorOfVolumeSector(volumeSectorOfDataBlock(block));
    }
    // None for a sector in front of the data area, which no validator block can name.
    constexpr std::optional<uint64_t> dataBlockOfVolumeSector(uint64_t volumeSector) const {
        if (volumeSector < blocksStartsAtSector)
            return std::nullopt;
        return volumeSector - blocksStartsAtSector;
    }
    // A validator's V from the volume's size in volume sectors (blockSize x totalBlocks):
    // the sectors from the data start to the volume's end.
    constexpr uint64_t dataBlocksOfVolume(uint64_t volumeSectors) const {
        return volumeSectors > blocksStartsAtSector ? volumeSectors - blocksStartsAtSector : 0;
    }
    constexpr uint64_t bytesOfSectors(uint64_t sectors) const { return mul(sectors, bytesPerSector); }
    // Where saving and preview read a node's extent: its start block counted in blocks of
    // sectorsPerBlock from the node's startSectorOffset (a volume sector).
    constexpr uint64_t firstBlockKeyOfVolumeSector(uint64_t volumeSector) const {
        return deviceSectorOfVolumeSector(volumeSector);
    }
    constexpr uint64_t deviceSectorOfExtent(uint64_t startSectorOffset, uint64_t startBlock,
                                            uint64_t sectorsPerBlock) const {
        return add(deviceSectorOfVolumeSector(startSectorOffset), mul(startBlock, sectorsPerBlock));
    }
};
