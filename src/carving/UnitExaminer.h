#pragma once

#include <cstdint>
#include <span>

// What a carving driver does at one examined sector of a unit. The chunk loop owns the
// walking; an examiner only looks at bytes it is handed and files what it finds.
class UnitExaminer {
public:
    struct Position {
        uint64_t unit;         // the driver's unit number
        uint32_t sectorInUnit; // 0 .. sectors examined - 1
        uint64_t volumeSector; // counted from the volume's first sector
    };

    virtual ~UnitExaminer() = default;
    // A resumed pass, before its first unit: what the interrupted pass filed is taken up again
    // (the first volume sector the pass examines).
    virtual void resumeAt(uint64_t volumeSector) {}
    // Before the first sector of every unit reached (examined or not).
    virtual void unitReached() {}
    // Examines one sector; answers how many units, from this one on, the loop is to pass over
    // (0: go on with the next sector of this unit).
    virtual uint64_t examine(std::span<const uint8_t> sector, const Position& at) = 0;
};
