#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Read-only positioned reads of a device or image file. Outside a pass every read opens
// and closes the device; while a DevicePass for the path lives, reads share one read-only
// descriptor (Linux drops a block device's page cache at its last close).
namespace devio {

struct ReadResult {
    bool ok = false;         // the read returned anything but the error value
    bool openFailed = false; // the device could not be opened
    int error = 0;           // errno of the failure
    size_t bytesRead = 0;
};

// Reads up to length bytes at offset. A short read, or one at or past the end, succeeds.
// Whatever the read did not fill (all of it on failure) is cleared, so no caller ever sees the
// bytes a buffer held before.
ReadResult readAt(const std::string& path, uint64_t offset, void* buffer, size_t length);

// Copies up to length bytes at offset straight into outFd (at its position) inside the
// kernel, where the device and the destination allow it (an image file on the destination's
// file system). Gives the bytes copied; stops at the first refusal or failure, leaving the
// rest to be read and written by the caller, who then meets any error itself.
size_t copyAt(const std::string& path, uint64_t offset, size_t length, int outFd);

// Bytes from the start of the device or image file to its end; 0 when it cannot be opened.
uint64_t sizeOf(const std::string& path);

// Opens nothing for writing, ever.
class DevicePass {
public:
    explicit DevicePass(std::string path);
    ~DevicePass();
    DevicePass(const DevicePass&) = delete;
    DevicePass& operator=(const DevicePass&) = delete;

private:
    std::string path_;
};

} // namespace devio
