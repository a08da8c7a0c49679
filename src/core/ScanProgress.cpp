/*
 * Turns a carving driver's count of finished units into the figures the progress display shows.
 * start() has to come before the first report(), because it notes the moment from which elapsed
 * time is measured. Reports then go to the Volume, which holds them for the timer tick;
 * timerFireMethodCanRun() tells both sides whether one is still waiting.
 */
#include "core/ScanProgress.h"

#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "common/SectorNumbering.h"
#include "core/Volume.h"

ScanProgress::ScanProgress(Volume& volume, std::string statusText, uint64_t unitsInRange, uint64_t sectorsPerUnit)
    : volume_(volume), statusText_(std::move(statusText)), unitsInRange_(unitsInRange),
      sectorsPerUnit_(sectorsPerUnit), clock_(Clock::current()) {}

uint64_t ScanProgress::totalSize() const {
    // A negative sector size would become a huge unsigned number in the cast, so it counts as 0
    // and gives a size of 0.
    const auto bps = static_cast<uint64_t>(std::max(volume_.u32BytesInSector(), 0));
    return SectorNumbering::mul(SectorNumbering::mul(unitsInRange_, sectorsPerUnit_), bps);
}

void ScanProgress::start() {
    Value first = Value::dictionary();
    first.set(keys::kProgressStatus, statusText_);
    first.set(keys::kProgressType, 1);
    first.set(keys::kBarMaxValue, unitsInRange_);
    app::updateProgress(first);
    Value second = Value::dictionary();
    second.set(keys::kTimeRemaining, "");
    app::updateProgress(second);
    started_ = clock_->now();
    app::setUpTimer();
}

uint32_t ScanProgress::percentDone(uint64_t unitsDone, uint64_t unitsInRange) {
    if (unitsInRange == 0)
        return 0;
    // Clamped first, so a driver that runs past the end shows 100: 1200 of 1000 units counts as
    // 1000. Truncation makes 999 of 1000 show 99.
    const uint64_t done = std::min(unitsDone, unitsInRange);
    // 128-bit: done x 100 overflows 64 bits on ranges no device has, but costs nothing here.
    return static_cast<uint32_t>(static_cast<unsigned __int128>(done) * 100 / unitsInRange);
}

std::string ScanProgress::timeRemaining(uint64_t unitsDone, uint64_t unitsInRange, double elapsedSeconds) {
    // The division truncates: with 10000 units the text stays until the 11th is done, while a
    // range below 1000 needs just one. Testing for 0 also keeps the divisor below from being zero.
    if (unitsDone == 0 || unitsDone <= unitsInRange / gTimeRemainingDivisor)
        return keys::kTimeCalculating;
    // Signed, in doubles: skip spans and a last chunk may pass the range's end.
    const double left = std::max(0.0, static_cast<double>(unitsInRange) - static_cast<double>(unitsDone));
    // Units left times seconds per finished unit: 250 of 1000 done in 10 s leaves 750 * 10 / 250 =
    // 30 s.
    return DMedia::getTimeFormStringForInterval(left * std::max(0.0, elapsedSeconds) /
                                                static_cast<double>(unitsDone));
}

void ScanProgress::report(uint64_t unitsDone) {
    // One flag test while the last report waits to be shown: that is the common case.
    if (unitsDone == 0 || volume_.timerFireMethodCanRun())
        return;
    // For the byte and bar figures; percentDone and timeRemaining take the raw count and cap it
    // themselves.
    const uint64_t done = std::min(unitsDone, unitsInRange_);
    const auto bps = static_cast<uint64_t>(std::max(volume_.u32BytesInSector(), 0));
    const double elapsed = std::chrono::duration<double>(clock_->now() - started_).count();
    Value figures = Value::dictionary();
    figures.set(keys::kTimeRemaining, timeRemaining(unitsDone, unitsInRange_, elapsed));
    figures.set(keys::kPercentDone, percentDone(unitsDone, unitsInRange_));
    figures.set(keys::kTotalSize, totalSize());
    figures.set(keys::kSizeDone, SectorNumbering::mul(SectorNumbering::mul(done, sectorsPerUnit_), bps));
    figures.set(keys::kProgressStatus, statusText_);
    figures.set(keys::kFolders, static_cast<int32_t>(volume_.folderCount.load()));
    figures.set(keys::kFiles, static_cast<int32_t>(volume_.fileCount.load()));
    figures.set(keys::kEntriesFound, static_cast<int32_t>(volume_.entryCount.load()));
    figures.set(keys::kData, volume_.dataSize.load());
    figures.set(keys::kBarDoubleValue, done);
    volume_.offerProgress(figures);
}
