#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "results/SaveSource.h"

struct NewDir;

// Copies one file node's data from the device into an open file: its extents in order, each
// sector where the source's addressing puts it, cut to the file's size. Reads are large and
// go through one descriptor for the whole save (the caller holds a device pass).
class SavedFileData {
public:
    struct Result {
        uint64_t written = 0;
        bool complete = false;    // every byte of the file's size was read and written
        bool readShort = false;   // a read failed or the extents left the device or ran out
        bool deviceGone = false;  // the device no longer opens: nothing further can be read
        bool writeFailed = false; // the destination refused a write (errno in writeError)
        int writeError = 0;
        bool aborted = false;
    };

    SavedFileData(const SaveSource& source, const std::atomic<bool>* abortSaving);

    // progress(bytes) after each write. A file with exactly one extent first gets that
    // extent's count set to what its size needs, in the tree. The file's writing to disk is
    // started; the caller flushes it (fsync) before counting it saved.
    Result copy(NewDir* file, int fd, const std::function<void(uint64_t)>& progress);

    // Bytes per read.
    static constexpr size_t kChunkBytes = size_t{1} << 20;

private:
    bool writeAll(int fd, const uint8_t* data, size_t length, int& error);

    SaveSource source_;
    const std::atomic<bool>* abortSaving_;
    std::vector<uint8_t> buffer_;
};
