#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"

class Volume;

// The remaining time is "Calculating ..." until more than this fraction of the range is done.
inline constexpr uint64_t gTimeRemainingDivisor = 1000;

// The progress a carving driver reports: the two direct reports and the timer at its start,
// then the periodic report that the shell's one-second timer shows. Units are the driver's
// own (sectors, clusters or allocation blocks).
class ScanProgress {
public:
    // statusText: "Searching lost files..." or, for the whole-disk drivers, "default".
    ScanProgress(Volume& volume, std::string statusText, uint64_t unitsInRange, uint64_t sectorsPerUnit);

    // Driver start: {"Progress Status", "Progress Type" 1, "BarMaxValue"} and {"TimeRemaining"
    // ""} shown directly, the start time noted, then the shell's timer set up.
    void start();
    // Periodic report of units done so far; nothing for 0. Dropped, not queued, while the last
    // one has not been shown. Units done past the range count as the whole range.
    void report(uint64_t unitsDone);

    uint64_t unitsInRange() const { return unitsInRange_; }
    // "Total Size": the range in bytes.
    uint64_t totalSize() const;

    // units done x 100 / units in range, truncated, never above 100; 0 for an empty range.
    static uint32_t percentDone(uint64_t unitsDone, uint64_t unitsInRange);
    // "Calculating ..." until more than unitsInRange / gTimeRemainingDivisor units are done;
    // then the time left at the pace so far, never negative.
    static std::string timeRemaining(uint64_t unitsDone, uint64_t unitsInRange, double elapsedSeconds);

private:
    Volume& volume_;
    std::string statusText_;
    uint64_t unitsInRange_;
    uint64_t sectorsPerUnit_;
    std::shared_ptr<Clock> clock_;
    Clock::Duration started_{};
};
