#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tree/NodeRecord.h"

class Volume;

// What a carving driver keeps on disk while it runs, so that an interrupted search can resume:
// the unit it has reached, overwritten in the position file every so many units, and every
// node it adds, appended to the auto-recovery file. Both files are made by the shell before
// the pass (or by autorecovery::createPair); a driver only opens them, for the whole run. A
// file that cannot be opened is simply not written: the search goes on without it.
class ScanCheckpoint {
public:
    static constexpr uint64_t kSectorUnitInterval = 20000;
    static constexpr uint64_t kBlockUnitInterval = 2500;
    // Units a resumed search steps over beyond the interval, past data that may have crashed it.
    static constexpr uint64_t kResumeMargin = 10;

    // 20000 units when a unit is one sector, else 2500 (with 8-sector blocks both mean a
    // checkpoint about every 20000 sectors).
    static uint64_t intervalFor(uint64_t sectorsPerUnit);
    // Where a resumed search starts: at the saved position (what lies after it may not have
    // been searched), never below the range's first unit; a position of 0 (a pass that ended
    // before its first checkpoint) starts at the first unit. stepOver: two resumed passes that
    // started at savedPosition died before their first checkpoint, perhaps on the data there,
    // so this one starts interval + 10 units further. The caller ends at once when the
    // start is not below the range's end.
    static uint64_t resumeStart(uint64_t savedPosition, uint64_t interval, uint64_t firstUnit, bool stepOver);

    // Where a driver's run over [firstUnit, endUnit) starts: the range's first unit, or on a
    // resume (the Volume's autoCrashRecovery) resumeStart(). The Volume's resumedAt, read
    // from the record file, is judged here: a pass that got to a checkpoint lies before the
    // saved position and is passed over; one that did not started at the resume start or at
    // a whole number of steps of interval + 10 after it (each second death at a start stepped
    // over once more), inside the range. Its start is searched again after one death there;
    // after two this run steps over from it. Anything else is damage, ignored and logged.
    // resumedAt is cleared. A resumed run records its start and the deaths there before it;
    // one that steps over tells the user, in volume sectors (sectorOfUnit), which stretch it
    // leaves unsearched.
    uint64_t startUnit(Volume& volume, uint64_t savedPosition, uint64_t firstUnit, uint64_t endUnit,
                       const std::function<uint64_t(uint64_t unit)>& sectorOfUnit);

    // Opens the pair in folder (an empty folder opens nothing).
    ScanCheckpoint(const std::filesystem::path& folder, uint64_t sectorsPerUnit);
    ~ScanCheckpoint();
    ScanCheckpoint(const ScanCheckpoint&) = delete;
    ScanCheckpoint& operator=(const ScanCheckpoint&) = delete;

    uint64_t interval() const { return interval_; }
    // Counts one unit about to be examined; once the count passes the interval the unit's
    // number is written (before it is examined) and the count starts again.
    void unit(uint64_t unitNumber);
    // A chunk that could not be read still counts its units.
    void skipped(uint64_t units) { counter_ += units; }
    // The descriptor node records are appended to (Volume::writeDir); -1 when not open.
    int recordFileDescriptor() const { return recordFd_; }
    // After each registered file. Its records reach the disk before the next position is
    // written (and at the end of the run), not one by one: a file is only registered from a
    // unit below the position written next, and a resume carves again from the saved one.
    void fileRegistered() { recordsPending_ = recordFd_ >= 0; }
    // A resumed pass records where it starts, before its first unit, with how many resumes
    // from there died before it: should it die before its first checkpoint too, the next
    // resume knows how often that start has failed.
    void resumedAt(node_record::ResumedAt at);
    // Checkpoints written so far (for the log and tests).
    uint64_t written() const { return written_; }

private:
    int recordFd_ = -1;
    int positionFd_ = -1;
    uint64_t interval_;
    uint64_t counter_ = 0;
    uint64_t written_ = 0;
    bool recordsPending_ = false;
};
