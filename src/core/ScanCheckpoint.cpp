#include "core/ScanCheckpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"
#include "core/AutoRecoveryFiles.h"
#include "platform/OwnFile.h"

uint64_t ScanCheckpoint::intervalFor(uint64_t sectorsPerUnit) {
    return sectorsPerUnit < 2 ? kSectorUnitInterval : kBlockUnitInterval;
}

uint64_t ScanCheckpoint::resumeStart(uint64_t savedPosition, uint64_t interval, uint64_t firstUnit) {
    if (savedPosition == 0)
        return firstUnit;
    return std::max(firstUnit, SectorNumbering::add(SectorNumbering::add(savedPosition, interval), kResumeMargin));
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
