#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The writing end of the program's own files (sessions, auto-recovery records): every write
// is checked, and the first failure sticks, so a writer can go on and ask once at the end
// whether everything reached the file. Does not own the descriptor.
class StreamOutput {
public:
    explicit StreamOutput(int fd) : fd_(fd) {}

    // Appends at the descriptor's position.
    bool write(const void* bytes, size_t length);
    // Writes at an offset, leaving the position as it is.
    bool writeAt(uint64_t offset, const void* bytes, size_t length);
    // Data and size on the disk.
    bool sync();
    bool ok() const { return ok_; }
    int errorNumber() const { return error_; }
    uint64_t bytesWritten() const { return written_; }

    // Tests: every write past this many bytes fails with ENOSPC, as on a full disk.
    void failAfter(uint64_t bytes) { failAfter_ = bytes; }

private:
    bool fail(int error);
    bool put(const void* bytes, size_t length, std::optional<uint64_t> offset);

    int fd_;
    bool ok_ = true;
    int error_ = 0;
    uint64_t written_ = 0;
    std::optional<uint64_t> failAfter_;
};
