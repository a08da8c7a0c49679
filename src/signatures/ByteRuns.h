#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

// A file's bytes as a reader gives them: from a position (its first byte is 0) to the end of a
// window that holds it; empty when they could not be read. The next call may end the span given
// before. Checkers read the device through their windows, validators their block bytes.
using ByteRuns = std::function<std::span<const uint8_t>(uint64_t at)>;

// Fills out from the bytes at `at`, across as many windows as it takes; false when they could
// not be read.
inline bool copyFromRuns(const ByteRuns& runs, uint64_t at, std::span<uint8_t> out) {
    for (size_t done = 0; done < out.size();) {
        const std::span<const uint8_t> got = runs(at + done);
        if (got.empty())
            return false;
        const size_t n = std::min(got.size(), out.size() - done);
        std::copy_n(got.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    return true;
}
