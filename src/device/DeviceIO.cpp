/*
 * Reads, copies from and measures devices by path, opening them read-only. While a DevicePass for
 * a path is alive, calls share its one descriptor from a mutex-guarded cache. Outside a pass, a
 * read or a size query opens its own descriptor and closes it on return, and a copy transfers
 * nothing. Each transfer carries its own device position, so users of a shared descriptor do not
 * disturb one another.
 */
#include "device/DeviceIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace devio {
namespace {

// Owns fd and closes it when destroyed. It is held through shared_ptr, as a copy of the struct
// would close fd twice.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// passes counts the living DevicePass objects for the path; descriptor is null when the open
// failed.
struct Cached {
    std::shared_ptr<Descriptor> descriptor;
    int passes = 0;
};

std::mutex gMutex;
std::map<std::string, Cached>& cache() {
    static std::map<std::string, Cached> c;
    return c;
}

// The pointer is copied under the lock, so a transfer then runs without the lock and keeps the
// descriptor open even if the last pass ends meanwhile.
std::shared_ptr<Descriptor> cachedDescriptor(const std::string& path) {
    std::lock_guard lock(gMutex);
    auto it = cache().find(path);
    return it == cache().end() ? nullptr : it->second.descriptor;
}

int openReadOnly(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ReadResult readInto(const std::string& path, uint64_t offset, void* buffer, size_t length) {
    ReadResult r;
    std::shared_ptr<Descriptor> d = cachedDescriptor(path);
    if (!d) {
        int fd = openReadOnly(path);
        if (fd < 0) {
            r.openFailed = true;
            r.error = errno;
            return r;
        }
        d = std::make_shared<Descriptor>(fd);
    }
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        r.ok = true; // far beyond any device's end: nothing there
        return r;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (r.bytesRead < length) {
        uint64_t at = offset + r.bytesRead;
        if (at > static_cast<uint64_t>(INT64_MAX))
            break;
        ssize_t n = ::pread(d->fd, out + r.bytesRead, length - r.bytesRead, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // If 1024 of 4096 bytes arrived before the error, the result is ok with bytesRead
            // 1024.
            if (r.bytesRead > 0)
                break; // what was read stands; the error is left for the next call
            r.error = errno;
            return r;
        }
        if (n == 0)
            break;
        r.bytesRead += static_cast<size_t>(n);
    }
    r.ok = true;
    return r;
}

} // namespace

ReadResult readAt(const std::string& path, uint64_t offset, void* buffer, size_t length) {
    ReadResult r = readInto(path, offset, buffer, length);
    // Bytes that were not read are zeroed, on failure too, so the buffer keeps no old contents.
    if (r.bytesRead < length)
        std::memset(static_cast<uint8_t*>(buffer) + r.bytesRead, 0, length - r.bytesRead);
    return r;
}

size_t copyAt(const std::string& path, uint64_t offset, size_t length, int outFd) {
    std::shared_ptr<Descriptor> d = cachedDescriptor(path);
    if (!d || offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset)
        return 0;
    size_t copied = 0;
    while (copied < length) {
        // The kernel advances this local offset on the input side, while outFd's own file position
        // moves on, so successive copies follow one another there.
        loff_t in = static_cast<loff_t>(offset + copied);
        const ssize_t n = ::copy_file_range(d->fd, &in, outFd, nullptr, length - copied, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += static_cast<size_t>(n);
    }
    return copied;
}

uint64_t sizeOf(const std::string& path) {
    std::shared_ptr<Descriptor> d = cachedDescriptor(path);
    if (!d) {
        int fd = openReadOnly(path);
        if (fd < 0)
            return 0;
        d = std::make_shared<Descriptor>(fd);
    }
    // Seeking to the end measures block devices and regular files alike; pread ignores
    // the descriptor's position, so a shared descriptor is not disturbed.
    const off_t end = ::lseek(d->fd, 0, SEEK_END);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

DevicePass::DevicePass(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(gMutex);
    Cached& c = cache()[path_];
    // A nested pass tries the open again when the earlier one left no descriptor.
    if (c.passes++ == 0 || !c.descriptor) {
        int fd = openReadOnly(path_);
        c.descriptor = fd >= 0 ? std::make_shared<Descriptor>(fd) : nullptr;
    }
}

DevicePass::~DevicePass() {
    std::lock_guard lock(gMutex);
    auto it = cache().find(path_);
    if (it != cache().end() && --it->second.passes <= 0)
        cache().erase(it);
}

} // namespace devio
