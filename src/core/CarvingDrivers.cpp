/*
 * Maps each carving driver to its name and to the function that runs it, and turns a scan's start
 * and end percentages into a range of units. A CarvingDriverTable begins with carvingStandIn in
 * every row; set replaces rows and run dispatches on the driver named in the CarvingRun.
 * carvingStandIn walks the range with progress, checkpoints and stop requests, but examines
 * nothing.
 */
#include "core/CarvingDrivers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/Keys.h"
#include "core/ScanCheckpoint.h"
#include "core/ScanProgress.h"
#include "core/Volume.h"
#include "platform/Log.h"

namespace {

// Indexed by the numeric value of CarvingDriver, so the order here has to follow the enum's.
constexpr std::array<std::string_view, kCarvingDriverCount> kNames = {
    "signatureSearchStartAt",
    "signatureSearchOnFreeSpaceOnlyStartAt",
    "signatureSearchFATStartAt",
    "signatureSearchOnFreeSpaceOnFATVolumeStartAt",
    "signatureSearchExFATStartAt",
    "signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt",
    "signatureSearchAPFSStartAt",
    "signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt",
    "signatureSearchDiskStartAt",
    "signatureSearchDiskPhotoMethodStartAt",
    "signatureSearchVolPhotoAndFileRecoveryMethodStartAt",
    "signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt",
    "signatureSearchVolStartAt",
};

// Progress is reported and a stop request noticed once per chunk, so up to 40 more units may be
// walked after a stop.
constexpr uint64_t kChunkUnits = 40;

// Units of a percentage of size, truncated, inside [0, size].
uint64_t unitsAt(uint64_t size, double percent) {
    // Written as a negation so that NaN also yields 0 instead of reaching the cast.
    if (!(percent > 0))
        return 0;
    if (percent >= 100)
        return size;
    // A size of 1000 at 12.5 percent gives 125. The min guards against a very large size being
    // rounded up in the conversion to double.
    return std::min<uint64_t>(size, static_cast<uint64_t>(std::floor(static_cast<double>(size) * percent / 100.0)));
}

} // namespace

std::string_view carvingDriverName(CarvingDriver driver) {
    const auto i = static_cast<size_t>(driver);
    return i < kNames.size() ? kNames[i] : std::string_view("?");
}

CarvingDriverTable::CarvingDriverTable() {
    rows_.fill(carvingStandIn);
}

void CarvingDriverTable::set(CarvingDriver driver, CarvingDriverFunction function) {
    const auto i = static_cast<size_t>(driver);
    // An empty function would throw when run calls it, so it is replaced and each row stays
    // callable.
    if (i < rows_.size())
        rows_[i] = function ? std::move(function) : CarvingDriverFunction(carvingStandIn);
}

void CarvingDriverTable::run(const CarvingRun& run) const {
    const auto i = static_cast<size_t>(run.driver);
    if (i < rows_.size())
        rows_[i](run);
}

std::shared_ptr<const CarvingDriverTable> CarvingDriverTable::standIns() {
    static const std::shared_ptr<const CarvingDriverTable> table = std::make_shared<const CarvingDriverTable>();
    return table;
}

CarvingRange carvingRange(uint64_t size, float startPos, float endPos) {
    CarvingRange r;
    r.firstUnit = unitsAt(size, startPos);
    const uint64_t end = unitsAt(size, endPos);
    // With 1000 units, 25 to 50 percent gives firstUnit 250 and 250 units. An end at or before the
    // start gives an empty range rather than an unsigned wrap.
    r.unitsInRange = end > r.firstUnit ? end - r.firstUnit : 0;
    return r;
}

void carvingStandIn(const CarvingRun& run) {
    Volume& v = run.volume;
    const bool wholeDisk = run.driver == CarvingDriver::signatureSearchDiskStartAt ||
                           run.driver == CarvingDriver::signatureSearchDiskPhotoMethodStartAt;
    const CarvingRange range = carvingRange(v.sizeInSect(), v.startPos, v.endPos);
    ScanProgress progress(v, wholeDisk ? keys::kStatusDefault : keys::kStatusSearchingLostFiles, range.unitsInRange,
                          1);
    progress.start();
    ScanCheckpoint checkpoint(run.autoRecoveryFolder, 1);
    uint64_t unit = checkpoint.startUnit(v, run.startAt, range.firstUnit, range.endUnit(),
                                        [](uint64_t u) { return u; });
    if (unit >= range.endUnit())
        return;
    logging::logLine(std::string(carvingDriverName(run.driver)) +
                     " is not built yet: its range is walked, nothing is examined");
    // Units before a resume point count as done: resuming at 300 in a range that starts at 250
    // begins with 50.
    uint64_t done = unit - range.firstUnit;
    while (unit < range.endUnit() && !v.stopTreeThread()) {
        const uint64_t chunkEnd = std::min(range.endUnit(), unit + kChunkUnits);
        for (; unit < chunkEnd; ++unit) {
            ++done;
            checkpoint.unit(unit);
        }
        progress.report(done);
    }
}
