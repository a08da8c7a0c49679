#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/CarvingGeometry.h"
#include "core/CarvingDrivers.h"

class ScanCheckpoint;
class UnitExaminer;

// The one chunk loop every carving driver runs: the range of the driver's units, the start
// reports, checkpoints and the resume start, the stop test before every chunk and sector,
// the free-space test, the known-file skip, and skip spans. Reads are large (at least 1 MiB,
// a whole number of 40-unit chunks) into one buffer reused for the whole run, and the read
// after the current one is announced to the kernel before the current one is examined. A
// read that fails is tried again chunk by chunk, so a bad spot costs only its own 40 units.
class CarvingLoop {
public:
    static constexpr uint64_t kChunkUnits = 40;
    static constexpr uint64_t kMinimumReadBytes = 1u << 20;

    // checkpoint: opened by the driver, which files its finds through the same pair.
    CarvingLoop(const CarvingRun& run, CarvingGeometry& geometry, UnitExaminer& examiner, ScanCheckpoint& checkpoint,
                std::string statusText);

    struct Totals {
        uint64_t firstUnit = 0;
        uint64_t endUnit = 0;
        uint64_t unitsDone = 0;
        uint64_t sectorsExamined = 0;
        uint64_t readFailures = 0; // chunks passed over
    };
    Totals run();

    // Units per device read for a unit of sectorsPerUnit sectors of bytesPerSector bytes.
    static uint64_t unitsPerRead(uint32_t sectorsPerUnit, uint32_t bytesPerSector);

private:
    bool readUnits(uint64_t unit, uint64_t count, uint8_t* into);
    void announce(uint64_t unit, uint64_t count);

    const CarvingRun& run_;
    CarvingGeometry& geometry_;
    UnitExaminer& examiner_;
    ScanCheckpoint& checkpoint_;
    std::string statusText_;
    int adviceFd_ = -1;
};
