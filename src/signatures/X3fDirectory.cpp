#include "signatures/X3fDirectory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/ByteOrder.h"

namespace {

// Past the largest file a camera writes (60 to 80 MB): a stale header with no directory after
// it costs no more reading than that.
constexpr uint64_t kSearchEnd = 256ull << 20;
constexpr uint64_t kSectionStarts[] = {232, 264, 768};
// Windows grow from 4 KiB to 256 KiB: a search that another header ends in the next sector
// reads little.
constexpr size_t kFirstChunk = 0x1000;
constexpr size_t kLargestChunk = 0x40000;
// Real directories list a handful of sections.
constexpr uint64_t kMostEntries = 256;
constexpr size_t kLookahead = 16 + 12 * kMostEntries;

} // namespace

uint64_t X3fDirectory::firstSection(const ByteRuns& runs) {
    for (const uint64_t at : kSectionStarts) {
        std::array<uint8_t, 3> section{};
        if (!copyFromRuns(runs, at, section))
            return 0;
        if (std::memcmp(section.data(), "SEC", 3) == 0)
            return at;
    }
    return 0;
}

X3fDirectory::Result X3fDirectory::find(const ByteRuns& runs, uint64_t limit, uint32_t sectorSize,
                                        const std::function<bool()>& stop) {
    Result r;
    if (sectorSize == 0)
        return r;
    uint64_t end = std::min(kSearchEnd, limit);
    // Each window is read with the room a directory of the most entries takes after a "SECd" in
    // it, so that telling whether the file's last four bytes point to it reads nothing more:
    // however many times image data hold the letters, the search reads each byte about once.
    std::vector<uint8_t> chunk(kLargestChunk + kLookahead);
    for (uint64_t p = 1, step = kFirstChunk; p + 4 <= end; step = std::min(2 * step, kLargestChunk)) {
        if (stop && stop()) {
            r.failed = true;
            return r;
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(step + kLookahead, limit - p));
        if (!copyFromRuns(runs, p, std::span<uint8_t>(chunk.data(), length))) {
            r.failed = true;
            return r;
        }
        // No file holds another X3F's header at a sector start: the search ends there.
        for (uint64_t s = (p + sectorSize - 1) / sectorSize * sectorSize; s < end && s + 4 <= p + length;
             s += sectorSize) {
            if (std::memcmp(chunk.data() + (s - p), "FOVb", 4) == 0) {
                end = s;
                break;
            }
        }
        if (p + 4 > end)
            break;
        const size_t held = static_cast<size_t>(std::min<uint64_t>(length, end - p));
        const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), held);
        for (size_t hit = bytes.find("SECd"); hit < step && hit != std::string_view::npos;
             hit = bytes.find("SECd", hit + 1)) {
            const uint64_t entries = hit + 12 <= length ? loadLE32(chunk.data() + hit + 8) : 0;
            Found f{p + hit, p + hit + 16 + 12 * entries, false};
            const uint64_t pointer = hit + 12 + 12 * entries;
            f.pointed = entries <= kMostEntries && f.end <= end && pointer + 4 <= length &&
                        loadLE32(chunk.data() + pointer) == f.at;
            if (f.pointed) {
                r.found = f;
                return r;
            }
            if (!r.found)
                r.found = f;
        }
        p += step;
    }
    return r;
}
