#include "results/SavedFileData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "device/DMedia.h"
#include "tree/NewDir.h"

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

bool deviceOpens(const DMedia& media) {
    const int fd = ::open(media.cPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

SavedFileData::SavedFileData(const SaveSource& source, const std::atomic<bool>* abortSaving)
    : source_(source), abortSaving_(abortSaving) {
    const size_t bps = std::max<size_t>(source_.addressing.bytesPerSector, 1);
    buffer_.resize(std::max(kChunkBytes / bps, size_t{1}) * bps);
}

bool SavedFileData::writeAll(int fd, const uint8_t* data, size_t length, int& error) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

SavedFileData::Result SavedFileData::copy(NewDir* file, int fd, const std::function<void(uint64_t)>& progress) {
    Result r;
    const ExtentAddressing& a = source_.addressing;
    const uint64_t bps = a.bytesPerSector;
    const uint64_t spb = a.deviceSectors ? 1 : file->sectorsPerBlock;
    uint64_t left = file->fileSize;
    // A single extent is taken to hold the whole file, whatever its count said.
    if (bps != 0 && spb != 0 && file->extentList && !file->extentList->next) {
        const uint64_t blocks = ceilDiv(file->fileSize + file->firstSectorByteOffset, spb * bps);
        file->extentList->blockCount = static_cast<uint32_t>(std::min<uint64_t>(blocks, UINT32_MAX));
    }
    const ExtentReader walk(a);
    const auto aborted = [this] { return abortSaving_ && abortSaving_->load(std::memory_order_acquire); };
    const ExtentReader::Result walked =
        !source_.media ? ExtentReader::Result::Refused
                       : walk.runs(*file, {UINT64_MAX, buffer_.size()}, aborted, [&](const ExtentRun& run) {
                             return copyRun(run, fd, r, left, progress);
                         });
    r.aborted = walked == ExtentReader::Result::Aborted && !r.writeFailed && !r.readShort;
    if (left > 0 && !r.aborted && !r.writeFailed)
        r.readShort = true;
    // The disk starts on it now; the caller flushes before it reports the file saved.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    r.complete = left == 0 && !r.writeFailed;
    return r;
}

bool SavedFileData::copyRun(const ExtentRun& run, int fd, Result& r, uint64_t& left,
                            const std::function<void(uint64_t)>& progress) {
    const uint64_t need = run.keep;
    // Inside the kernel where the device allows; what that leaves is read and written.
    uint64_t done = source_.media->copySaveSector(run.sector, run.skip, need, fd);
    bool short_ = false;
    if (done < need) {
        uint64_t got = 0;
        const bool ok =
            source_.media->readSaveSector(run.sector, static_cast<int32_t>(run.sectors), buffer_.data(), got);
        const uint64_t had = ok ? std::min<uint64_t>(got, run.sectors * source_.addressing.bytesPerSector) : 0;
        const uint64_t usable = had > run.skip ? std::min(had - run.skip, need) : 0;
        if (usable > done && !writeAll(fd, buffer_.data() + run.skip + done, static_cast<size_t>(usable - done),
                                       r.writeError)) {
            r.written += done;
            left -= done;
            r.writeFailed = true;
            return false;
        }
        if (usable < need) {
            // What the device had is written; the rest of the file cannot be read.
            short_ = true;
            r.deviceGone = !ok && !deviceOpens(*source_.media);
        }
        done = std::max(done, usable);
    }
    r.written += done;
    left -= done;
    if (progress && done > 0)
        progress(done);
    if (short_) {
        r.readShort = true;
        return false;
    }
    return true;
}
