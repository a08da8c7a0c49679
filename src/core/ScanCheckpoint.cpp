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

uint64_t ScanCheckpoint::startUnit(Volume& v, uint64_t savedPosition, uint64_t firstUnit, uint64_t endUnit,
                                   const std::function<uint64_t(uint64_t)>& sectorOfUnit) {
    const std::optional<node_record::ResumedAt> resumed = v.resumedAt;
    v.resumedAt.reset();
    if (!v.autoCrashRecovery)
        return firstUnit;
    const uint64_t from = resumeStart(savedPosition, interval_, firstUnit, false);
    const uint64_t step = interval_ + kResumeMargin;
    std::optional<node_record::ResumedAt> died;
    if (resumed && resumed->unit >= from) {
        if (resumed->unit < endUnit && (resumed->unit - from) % step == 0)
            died = resumed;
        else
            logging::logLine("The record of where the last resumed scan started (unit " +
                             std::to_string(resumed->unit) + ") fits no resume from unit " +
                             std::to_string(from) + ": it is ignored");
    }
    // A kill cannot be told from a crash on the data, so one death at a start costs nothing: the
    // search starts there again. A second steps over, and the count starts again at the new start.
    node_record::ResumedAt start{from, 0};
    const bool stepsOver = died && died->died != 0;
    if (stepsOver)
        start.unit = resumeStart(died->unit, interval_, firstUnit, true);
    else if (died)
        start = {died->unit, 1};
    resumedAt(start);
    if (stepsOver) {
        const uint64_t fromSector = sectorOfUnit(died->unit);
        const uint64_t to = sectorOfUnit(std::min(start.unit, endUnit));
        const std::string range = std::to_string(fromSector) + " to " + std::to_string(to - (to > fromSector));
        logging::logLine("The resumed scan steps over sectors " + range + ": it stopped there twice before");
        app::runAlertPanel({"Part of the disk was not searched",
                            "The scan resumed here stopped twice before it could save its place. To get past "
                            "what stopped it, sectors " +
                                range + " were not searched.",
                            "OK",
                            {},
                            {},
                            {}},
                           false);
    }
    return start.unit;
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
    if (recordFd_ >= 0) {
        if (recordsPending_)
            ::fdatasync(recordFd_);
        ::close(recordFd_);
    }
    if (positionFd_ >= 0)
        ::close(positionFd_);
}

void ScanCheckpoint::unit(uint64_t unitNumber) {
    if (++counter_ <= interval_)
        return;
    counter_ = 0;
    if (positionFd_ < 0)
        return;
    // The files registered before this unit reach the disk before the position that passes
    // them; when they cannot, the position stays where it was and the next checkpoint tries.
    if (recordsPending_) {
        if (::fdatasync(recordFd_) != 0)
            return;
        recordsPending_ = false;
    }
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

void ScanCheckpoint::resumedAt(node_record::ResumedAt at) {
    if (recordFd_ < 0)
        return;
    node_record::append(node_record::resumedRecord(at), recordFd_);
    ::fdatasync(recordFd_);
}
