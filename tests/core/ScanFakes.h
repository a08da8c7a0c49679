/*
 * Stands in for what a scan entry drives, so that a test can check which steps ran and in what
 * order. Recorded steps pass through one private method that appends a name under a mutex, and
 * tests read back a copy, so a worker can record while the test looks on. The driver table does
 * the same through a log it shares with the test. The clock moves on only by what is slept or
 * advanced, which keeps timed figures exact. The dictionary builders supply a scan's input, and
 * freeTree takes away the tree it leaves in the volume.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Keys.h"
#include "core/CarvingDrivers.h"
#include "core/ScanPasses.h"
#include "core/Volume.h"
#include "platform/Clock.h"
#include "tree/NewDir.h"

// Fakes for the scan entries: passes and drivers that record what runs, a clock whose sleeps
// end at once, and the dictionaries of the three kinds of target.
namespace scanfakes {

// Records every step in order; the passes find nothing.
class RecordingPasses : public ScanPasses {
public:
    // What orphEntriesTotal answers once searchCatFragsForDeletedFiles has run.
    uint32_t orphansFound = 0;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Searches the copy from calls(), so no lock is held here. The whole text must match: a step
    // with arguments is found as "setOrphEntriesTotal(0)", not by its bare name.
    bool called(const std::string& name) const {
        const auto c = calls();
        return std::find(c.begin(), c.end(), name) != c.end();
    }

    void startPreventingSleep() override { record("startPreventingSleep"); }
    void stopPreventingSleep() override { record("stopPreventingSleep"); }
    void fillVIB() override { record("fillVIB"); }
    // Passes with a bool result hand on the true that record() returns, so none of them can report
    // failure.
    bool checkCatalogAndExtentsFile() override { return record("checkCatalogAndExtentsFile"); }
    void fillAllocationExt() override { record("fillAllocationExt"); }
    void startMakingTreeDeletedFileScan() override { record("startMakingTreeDeletedFileScan"); }
    void getJournalSizeAndStart() override { record("getJournalSizeAndStart"); }
    void searchCatFragsForDeletedFiles() override {
        record("searchCatFragsForDeletedFiles");
        // The total stays 0 until this step has run, so a test can tell a read made too early from
        // one made after the search.
        orphans_ = orphansFound;
    }
    // Reading the total is not recorded, so it does not show up between the steps whose order a
    // test compares.
    uint32_t orphEntriesTotal() override { return orphans_; }
    void setOrphEntriesTotal(uint32_t total) override {
        record("setOrphEntriesTotal(" + std::to_string(total) + ")");
        orphans_ = total;
    }
    void processOrphanEntriesWithIncrement(uint8_t a, uint8_t b) override {
        // std::to_string takes the bytes as integers, so 1 and 2 are recorded as "(1,2)" and not
        // as raw characters.
        record("processOrphanEntriesWithIncrement(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void searchJournalForExtraExtents() override { record("searchJournalForExtraExtents"); }
    void rearrangeExtsFound(NewDir*) override { record("rearrangeExtsFound"); }
    void startMakingTreeHFS() override { record("startMakingTreeHFS"); }
    bool startFATFileSystemRecovery() override { return record("startFATFileSystemRecovery"); }
    bool startExFATFileSystemRecovery() override { return record("startExFATFileSystemRecovery"); }
    bool startExFATFormattedFileSystemRecovery() override { return record("startExFATFormattedFileSystemRecovery"); }
    bool startAPFSFileSystemRecovery() override { return record("startAPFSFileSystemRecovery"); }
    bool startAPFSFileSystemRecoveryVolumeRecovery() override {
        return record("startAPFSFileSystemRecoveryVolumeRecovery");
    }
    void populateBTreeSigArray() override { record("populateBTreeSigArray"); }
    void processDuplicateEntries() override { record("processDuplicateEntries"); }

private:
    bool record(const std::string& name) {
        std::lock_guard lock(mutex_);
        calls_.push_back(name);
        return true;
    }
    // Mutable, so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    uint32_t orphans_ = 0;
};

// A driver table whose every row records which driver ran and from where.
struct DriverLog {
    std::mutex mutex;
    std::vector<std::pair<CarvingDriver, uint64_t>> runs;
    // Returns by value under the lock, so the caller's list stays unchanged if another driver is
    // recorded meanwhile.
    std::vector<std::pair<CarvingDriver, uint64_t>> copy() {
        std::lock_guard lock(mutex);
        return runs;
    }
};

// Fills the table by casting each index, which relies on the driver values running from 0 to
// kCarvingDriverCount - 1. Each row's lambda owns a share of the log, so the log lives at least as
// long as the table.
inline std::shared_ptr<const CarvingDriverTable> recordingDrivers(const std::shared_ptr<DriverLog>& log) {
    auto table = std::make_shared<CarvingDriverTable>();
    for (size_t i = 0; i < kCarvingDriverCount; ++i)
        table->set(static_cast<CarvingDriver>(i), [log](const CarvingRun& run) {
            std::lock_guard lock(log->mutex);
            // The driver is taken from the run the caller passed in, not from the row's index.
            log->runs.emplace_back(run.driver, run.startAt);
        });
    return table;
}

// A clock whose sleeps end at once, its time moving on by what was slept.
class InstantClock : public Clock {
public:
    Duration now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Ignores the stop flag and returns true at once: after sleepFor(10s), now() is 10 s later and
    // sleeps() one higher.
    bool sleepFor(Duration d, const std::atomic<bool>&) override {
        std::lock_guard lock(mutex_);
        now_ += d;
        ++sleeps_;
        return true;
    }
    void wake() override {}
    // Moves time without counting a sleep, so sleeps() tells only what the code under test did.
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    int sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    Duration now_{};
    int sleeps_ = 0;
};

// Installs a clock for a test's lifetime.
struct ClockScope {
    explicit ClockScope(std::shared_ptr<Clock> clock) { Clock::setCurrent(std::move(clock)); }
    // Passes null, not the clock that was set before, so scopes must not be nested: the inner one
    // would not bring back the outer one's clock.
    ~ClockScope() { Clock::setCurrent(nullptr); }
};

inline Value mountedVolume(const std::string& content, uint64_t sectors = 100000) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherVolume, true);
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kPath, "/nonexistent/volume");
    // The size is in bytes, unlike the sector count in partition(): the default 100000 sectors
    // give 51,200,000.
    d.set(keys::kSize, sectors * 512);
    d.set(keys::kVolumeName, "Data");
    d.set(keys::kParentDrivePath, "/nonexistent/disk");
    d.set(keys::kContent, content);
    d.set(keys::kSupportFileSystemRecovery, true);
    return d;
}

inline Value wholeDisk(uint64_t sectors = 100000) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherDiskDict, true);
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kPath, "/nonexistent/disk");
    d.set(keys::kSize, sectors * 512);
    return d;
}

// Carries the disk's path and places itself by a start sector and a length in sectors, with no
// byte size and neither of the flags that mark a volume or a disk.
inline Value partition(const std::string& content, uint64_t sectors = 100000) {
    Value d = Value::dictionary();
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kPath, "/nonexistent/disk");
    d.set(keys::kVolumeName, "Part");
    d.set(keys::kVolumeStart, uint64_t{2048});
    d.set(keys::kVolumeSizeInSectors, sectors);
    d.set(keys::kVolumeScanType, 0);
    d.set(keys::kContent, content);
    return d;
}

// Frees the tree a scan made and clears the root.
inline void freeTree(Volume& v) {
    // exchange leaves null behind as it hands over the old root, so a second call finds nothing to
    // free.
    if (NewDir* root = v.dirRoot.exchange(nullptr))
        TreeViewingOps::freeNDir(&root);
}

// The dictionary the shell scans with a raw-search mode: a disk for 3, a partition for the
// tree scans, a mounted volume otherwise.
inline Value targetFor(int rawSearchMode, const std::string& content) {
    // The content is dropped for mode 3, as a whole disk's dictionary has none. Modes 0 to 2 fall
    // through to the mounted volume.
    if (rawSearchMode == 3)
        return wholeDisk();
    if (rawSearchMode >= 4)
        return partition(content);
    return mountedVolume(content);
}

} // namespace scanfakes
