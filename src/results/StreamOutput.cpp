/*
 * Both write forms share one loop, which turns partial system writes into a yes-or-no answer. The
 * first error latches, so later writes and syncs return false without touching the descriptor.
 */
#include "results/StreamOutput.h"

#include <unistd.h>

#include <cerrno>

bool StreamOutput::fail(int error) {
    if (ok_)
        error_ = error;
    ok_ = false;
    return false;
}

bool StreamOutput::put(const void* bytes, size_t length, std::optional<uint64_t> offset) {
    if (!ok_)
        return false;
    // With a limit of 10 and 8 bytes written, a write of 4 fails whole: 12 > 10, and nothing goes
    // out.
    if (failAfter_ && written_ + length > *failAfter_)
        return fail(ENOSPC);
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = offset ? ::pwrite(fd_, p + done, length - done, static_cast<off_t>(*offset + done))
                                 : ::write(fd_, p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and would loop forever, so it counts as a full disk.
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    written_ += length;
    return true;
}

bool StreamOutput::write(const void* bytes, size_t length) {
    return put(bytes, length, std::nullopt);
}

bool StreamOutput::writeAt(uint64_t offset, const void* bytes, size_t length) {
    return put(bytes, length, offset);
}

bool StreamOutput::sync() {
    if (!ok_)
        return false;
    if (::fsync(fd_) != 0)
        return fail(errno);
    return true;
}
