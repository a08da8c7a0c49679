/*
 * Copies one file's bytes from a device to an open descriptor, walking its extents in chunks of
 * whole sectors. Each chunk is first offered to the device's own copy call, and whatever that
 * leaves is read into a shared buffer and written by writeAll. The bytes still owed decide where
 * the last chunk is cut and whether the result is complete. A short read, a failed write or an
 * abort ends the walk, and the Result tells them apart. The buffer belongs to the object, so one
 * object serves one copy at a time.
 */
#include "results/SavedFileData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/SectorNumbering.h"
#include "device/DMedia.h"
#include "tree/NewDir.h"

namespace {

// Rounds up without forming a + b - 1, which could overflow for a huge file size; b must not be 0.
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
    // A sector size of 0 counts as 1 here to avoid dividing by zero; copy returns before using
    // such a buffer. With 512-byte sectors the buffer holds 2048 of them, and a sector larger than
    // a chunk still fits once.
    const size_t bps = std::max<size_t>(source_.bytesPerSector, 1);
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
        // A write that takes nothing sets no errno, and repeating it could loop forever, so it is
        // reported as EIO.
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
    const uint64_t bps = source_.bytesPerSector;
    const uint64_t spb = source_.apfs ? 1 : file->sectorsPerBlock;
    uint64_t left = file->fileSize;
    // Without a sector or block size no extent can be placed.
    if (!source_.media || bps == 0 || spb == 0) {
        r.readShort = left > 0;
        return r;
    }
    // A single extent is taken to hold the whole file, whatever its count said.
    if (file->extentList && !file->extentList->next) {
        // For example, 10000 bytes in blocks of 8 sectors of 512 bytes need 3 blocks.
        const uint64_t blocks = ceilDiv(file->fileSize, spb * bps);
        file->extentList->blockCount = static_cast<uint32_t>(std::min<uint64_t>(blocks, UINT32_MAX));
    }
    const SectorNumbering numbering{source_.hPlusVolStart, 0, static_cast<uint32_t>(bps)};
    const uint64_t chunkSectors = buffer_.size() / bps;
    for (const ExtP* e = file->extentList; e && left > 0; e = e->next) {
        uint64_t sector = source_.apfs ? e->startBlock
                                       : numbering.deviceSectorOfExtent(file->startSectorOffset, e->startBlock, spb);
        uint64_t sectors = SectorNumbering::mul(e->blockCount, spb);
        while (sectors > 0 && left > 0) {
            if (abortSaving_ && abortSaving_->load(std::memory_order_acquire)) {
                r.aborted = true;
                break;
            }
            // Whole sectors, no more than the file still needs.
            const uint64_t want = std::min({sectors, chunkSectors, ceilDiv(left, bps)});
            // The last sector is read whole but written only in part: with 10000 bytes left, want
            // is 20 sectors (10240 bytes) and need stays 10000.
            const uint64_t need = std::min(want * bps, left);
            // Inside the kernel where the device allows; what that leaves is read and written.
            uint64_t done = source_.media->copySaveSector(sector, need, fd);
            bool short_ = false;
            if (done < need) {
                uint64_t got = 0;
                const bool ok =
                    source_.media->readSaveSector(sector, static_cast<int32_t>(want), buffer_.data(), got);
                // A failed read counts as no bytes, whatever it put in got. The read starts again
                // at the chunk's first sector, so the write below skips the done bytes already in
                // the file.
                const uint64_t usable = std::min<uint64_t>(ok ? got : 0, need);
                if (usable > done &&
                    !writeAll(fd, buffer_.data() + done, static_cast<size_t>(usable - done), r.writeError)) {
                    r.written += done;
                    r.writeFailed = true;
                    break;
                }
                // Tested against usable alone, so a failed read ends the file here even when the
                // device's own copy had moved part of the chunk.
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
                break;
            }
            sector = SectorNumbering::add(sector, want);
            sectors -= want;
        }
        if (r.aborted || r.writeFailed || r.readShort)
            break;
    }
    if (left > 0 && !r.aborted && !r.writeFailed)
        r.readShort = true;
    // The disk starts on it now; the caller flushes before it reports the file saved.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // An abort is noticed only while bytes are left, so it can never pass as complete.
    r.complete = left == 0 && !r.writeFailed;
    return r;
}
