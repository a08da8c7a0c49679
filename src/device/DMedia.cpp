/*
 * Reads sectors from a device or volume path and decides what the user sees when a read fails. The
 * scan, preview and save reads of DMedia share readWithPolicy, which turns sectors into bytes and,
 * on failure, picks between silence, a log line, an alert and ending the program. Progress figures
 * pass through a single slot, filled by offerProgress and emptied by myTimerFireMethod. ReadVolume
 * offers similar reads for a bare path, without a DMedia.
 */
#include "device/DMedia.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/AppController.h"
#include "common/Keys.h"
#include "device/DeviceIO.h"
#include "platform/Log.h"

namespace {

// Empty for errors other than refused access, so callers can append the result unconditionally.
std::string accessAdvice(int error) {
    if (error != EACCES && error != EPERM)
        return {};
    return "\n\nRead access to the device was refused. Run the program as root, or add your user to the "
           "group that owns the device (usually \"disk\") and log in again.";
}

// Past 2^64 a sector lies beyond any device: the read finds nothing there.
uint64_t byteOffset(uint64_t sector, uint64_t bytesPerSector) {
    // Dividing first finds the overflow before it happens. With 512-byte sectors, sector 2^55 is
    // the first whose offset no longer fits.
    return bytesPerSector != 0 && sector > UINT64_MAX / bytesPerSector ? UINT64_MAX : sector * bytesPerSector;
}

// A missing list counts as one without the path.
bool listedIn(const DictList& list, const std::string& path) {
    if (!list)
        return false;
    for (const Value& d : *list)
        if (d[keys::kPath].toString() == path)
            return true;
    return false;
}

} // namespace

std::unique_ptr<DMedia> DMedia::initWithDictionary(const Value& dict) {
    int64_t bps = dict[keys::kPreferredBlockSize].toInt64();
    // A block size outside 1 to 2^24 yields no object, so later divisions by the sector size
    // cannot hit zero.
    if (bps <= 0 || bps > (1 << 24))
        return nullptr;
    auto m = std::make_unique<DMedia>();
    m->u32BytesInSector_ = static_cast<int32_t>(bps);
    m->path_ = dict[keys::kPath].toString();
    m->sizeInBytes_ = dict[keys::kSize].toUInt64();
    // Rounds down to whole sectors: 1,000,000 bytes at 512 give 1953, and the last 64 bytes are
    // not counted.
    m->sizeInSect_ = m->sizeInBytes_ / static_cast<uint64_t>(bps);
    m->model_ = dict[keys::kDeviceModel].toString();
    m->serial_ = dict[keys::kDeviceSerial].toString();
    m->revision_ = dict[keys::kDeviceRevision].toString();
    m->cPath_ = m->path_;
    return m;
}

bool DMedia::readSector(uint64_t sector, int32_t size, void* buffer) {
    return readWithPolicy(sector, size, buffer, ReadPolicy::Scan);
}

bool DMedia::readPreviewSector(uint64_t sector, int32_t size, void* buffer) {
    return readWithPolicy(sector, size, buffer, ReadPolicy::Preview);
}

bool DMedia::readSaveSector(uint64_t sector, int32_t size, void* buffer) {
    return readWithPolicy(sector, size, buffer, ReadPolicy::Save);
}

bool DMedia::readSaveSector(uint64_t sector, int32_t size, void* buffer, uint64_t& bytesRead) {
    // Cleared first because readWithPolicy returns early on a bad size without touching the count.
    bytesRead = 0;
    return readWithPolicy(sector, size, buffer, ReadPolicy::Save, &bytesRead);
}

// Here skip and bytes count bytes, while sector counts sectors. Returns 0 for an empty request or
// an offset that overflows; a sector already capped by byteOffset overflows with any skip above 0.
uint64_t DMedia::copySaveSector(uint64_t sector, uint64_t skip, uint64_t bytes, int outFd) {
    const int32_t bps = u32BytesInSector();
    uint64_t offset = 0;
    if (bytes == 0 || bps <= 0 ||
        __builtin_add_overflow(byteOffset(sector, static_cast<uint64_t>(bps)), skip, &offset))
        return 0;
    return devio::copyAt(cPath_, offset, static_cast<size_t>(bytes), outFd);
}

// size counts sectors, so the buffer must hold size times the sector size: 8 sectors of 512 need
// 4096 bytes. The policy has no effect on the read itself, only on how a failure is handled.
bool DMedia::readWithPolicy(uint64_t sector, int32_t size, void* buffer, ReadPolicy policy,
                            uint64_t* bytesRead) {
    const int32_t bps = u32BytesInSector();
    if (size < 0 || bps <= 0)
        return false;
    const uint64_t length = static_cast<uint64_t>(size) * static_cast<uint64_t>(bps);
    const uint64_t offset = byteOffset(sector, static_cast<uint64_t>(bps));
    devio::ReadResult r = devio::readAt(cPath_, offset, buffer, length);
    // Set before the result is tested, so a caller also learns how much a failed read delivered.
    if (bytesRead)
        *bytesRead = r.bytesRead;
    if (r.ok)
        return true;
    // Leaves before any logging, alert or failure count, so quiet reads do not influence how later
    // failures are reported.
    if (quietReads)
        return false;

    // Only scan reads stop here. A preview or save that cannot open the device goes on to the list
    // check below and gets its own message.
    if (r.openFailed && policy == ReadPolicy::Scan) {
        if (readFailures_.failed(true))
            app::runAlertPanel({"! Could not open drive",
                                "A valid fileDesc could not be obtained for drive: %@" + accessAdvice(r.error),
                                "OK",
                                {},
                                {},
                                {Value(path_)}});
        else
            logging::logf("Could not open the drive %s again, error: %d", path_.c_str(), r.error);
        return false;
    }

    logging::logf("Unable to read from the drive %s error: %d", cPath_.c_str(), r.error);
    logging::logf("Further info, sectorNum: %llu, size: %d, sizeInSect: %llu",
                  static_cast<unsigned long long>(sector), size,
                  static_cast<unsigned long long>(sizeInSect_));

    // Scan failures are recorded before the list check, so those that stay silent count too.
    if (policy == ReadPolicy::Scan)
        readFailures_.failed(false);
    // A device still in either list is taken to be there still: the failure stays silent.
    if (listedIn(app::driveDictArray(), path_) || listedIn(app::volumeDictArray(), path_))
        return false;

    // Reached only when the path is in neither list. A lost device ends the program during a scan,
    // whereas preview and save just close the preview and return false.
    switch (policy) {
    case ReadPolicy::Scan:
        app::runAlertPanel(
            {"! Error",
             "The Drive or Volume being read is no longer available. The Program will quit now.",
             "Quit",
             {},
             {},
             {}});
        app::terminateApp();
        break;
    case ReadPolicy::Preview:
        app::runAlertPanel({"! Can not show preview",
                            "The Drive or Volume being read is no longer available.",
                            "OK",
                            {},
                            {},
                            {}});
        app::previewClose();
        break;
    case ReadPolicy::Save:
        app::runAlertPanel({"! Can not save files",
                            "The Drive or Volume being read is no longer available.",
                            "OK",
                            {},
                            {},
                            {}});
        app::previewClose();
        break;
    }
    return false;
}

// Takes new figures only when the previous ones have been shown; false means these were dropped.
// Anything but a dictionary is replaced by an empty one.
bool DMedia::offerProgress(const Value& figures) {
    if (timerFireMethodCanRun())
        return false;
    dataUpdate_ = figures.isDictionary() ? figures : Value::dictionary();
    // Raised after the figures are stored, because myTimerFireMethod takes the flag as the sign
    // that dataUpdate_ is ready.
    setTimerFireMethodCanRun(true);
    return true;
}

void DMedia::myTimerFireMethod() {
    if (!timerFireMethodCanRun())
        return;
    app::updateVolumeScanProgress(dataUpdate_);
    // Comes after the update: once the flag is down, offerProgress may overwrite dataUpdate_.
    setTimerFireMethodCanRunAlt(Value(false));
}

std::string DMedia::getTimeFormStringForInterval(double seconds) {
    // Whole seconds in integers: floating point would lose a second (61 s must not read 1:00).
    uint64_t total = 0;
    // NaN, infinite and negative times read as zero. The cap lies just below 2^64, since casting a
    // larger double to the integer type is undefined.
    if (std::isfinite(seconds) && seconds > 0)
        total = seconds >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(seconds);
    const uint64_t minutes = total / 60;
    auto two = [](uint64_t v) {
        std::string s = std::to_string(v);
        return s.size() == 1 ? "0" + s : s;
    };
    // The form is days:hours:minutes:seconds, with days unpadded. 90,061 seconds are 1501 minutes
    // and 1 second, which gives "1:01:01:01".
    return std::to_string(minutes / 1440) + ":" + two((minutes / 60) % 24) + ":" + two(minutes % 60) + ":" +
           two(total % 60);
}

bool ReadVolume::readSaveSector(uint64_t sector, uint32_t size, uint32_t bytesPerSector, void* buffer,
                                const std::string& volumePath, ReadFailures* failures) {
    const uint64_t offset = byteOffset(sector, bytesPerSector);
    devio::ReadResult r =
        devio::readAt(volumePath, offset, buffer, static_cast<uint64_t>(size) * bytesPerSector);
    if (r.ok)
        return true;
    logging::logf("Unable to read %u sectors from %s at sector %llu, error: %d", size, volumePath.c_str(),
                  static_cast<unsigned long long>(sector), r.error);
    // Every failure is logged, but with a failures object that object decides whether an alert
    // appears too. Without one, each failure raises an alert.
    if (!failures || failures->failed(true))
        app::runAlertPanel(
            {"!Error", "Drive cannot open or not found, error: %@", "OK", {}, {}, {Value(r.error)}});
    return false;
}

// Failures are neither logged, shown nor counted; the return value is the caller's only sign of
// them.
bool ReadVolume::readSaveSectorSilently(uint64_t sector, uint32_t size, uint32_t bytesPerSector, void* buffer,
                                        const std::string& volumePath) {
    const uint64_t offset = byteOffset(sector, bytesPerSector);
    return devio::readAt(volumePath, offset, buffer, static_cast<uint64_t>(size) * bytesPerSector).ok;
}
