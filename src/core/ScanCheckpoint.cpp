#include "core/ScanCheckpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/AppController.h"
#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/Log.h"
#include "platform/OwnFile.h"
#include "tree/NodeRecord.h"

uint64_t ScanCheckpoint::intervalFor(uint64_t sectorsPerUnit) {
    return sectorsPerUnit < 2 ? kSectorUnitInterval : kBlockUnitInterval;
}

uint64_t ScanCheckpoint::resumeStart(uint64_t savedPosition, uint64_t interval, uint64_t firstUnit, bool stepOver) {
    const uint64_t from = std::max(firstUnit, savedPosition);
    if (!stepOver)
        return from;
    return SectorNumbering::add(SectorNumbering::add(from, interval), kResumeMargin);
}

uint64_t ScanCheckpoint::startUnit(Volume& v, uint64_t savedPosition, uint64_t firstUnit,
                                   const std::function<uint64_t(uint64_t)>& sectorOfUnit) {
    if (!v.autoCrashRecovery)
        return firstUnit;
    const bool stepOver = v.resumeStepsOver != 0;
    v.resumeStepsOver = 0;
    const uint64_t start = resumeStart(savedPosition, interval_, firstUnit, stepOver);
    resumedAt(start);
    if (stepOver) {
        const uint64_t from = sectorOfUnit(std::max(firstUnit, savedPosition));
        const uint64_t to = sectorOfUnit(start);
        const std::string range = std::to_string(from) + " to " + std::to_string(to - (to > from));
        logging::logLine("The resumed scan steps over sectors " + range + ": it stopped there before");
        app::runAlertPanel({"Part of the disk was not searched",
                            "The resumed scan stopped again before it could save its place. To get past what "
                            "stopped it, sectors " +
                                range + " were not searched.",
                            "OK",
                            {},
                            {},
                            {}},
                           false);
    }
    return start;
}

ScanCheckpoint::ScanCheckpoint(const std::filesystem::path& folder, uint64_t sectorsPerUnit)
    : interval_(intervalFor(sectorsPerUnit)) {
    if (folder.empty())
        return;
    // Records go at the end, after the head and tree the shell wrote.
    recordFd_ = ownfile::openExistingForWriting(autorecovery::recordFile(folder), true);
    positionFd_ = ownfile::openExistingForWriting(autorecovery::positionFile(folder), false);
}

ScanCheckpoint::~ScanCheckpoint() {
    if (recordFd_ >= 0)
        ::close(recordFd_);
    if (positionFd_ >= 0)
        ::close(positionFd_);
}

void ScanCheckpoint::unit(uint64_t unitNumber) {
    if (++counter_ <= interval_)
        return;
    counter_ = 0;
    if (positionFd_ < 0)
        return;
    uint8_t bytes[8];
    storeBE64(bytes, unitNumber);
    ssize_t n;
    do {
        n = ::pwrite(positionFd_, bytes, sizeof bytes, 0);
    } while (n < 0 && errno == EINTR);
    // A failed write is left: the next checkpoint tries again, the search goes on.
    if (n == static_cast<ssize_t>(sizeof bytes)) {
        ::fdatasync(positionFd_);
        ++written_;
    }
}

void ScanCheckpoint::fileRegistered() {
    if (recordFd_ >= 0)
        ::fdatasync(recordFd_);
}

void ScanCheckpoint::resumedAt(uint64_t unit) {
    if (recordFd_ < 0)
        return;
    node_record::append(node_record::resumedRecord(unit), recordFd_);
    ::fdatasync(recordFd_);
}
