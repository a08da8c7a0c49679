#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

// Where an Office compound file (doc, xls, ppt, msg) ends by its FAT: after the highest sector
// the FAT marks in use. The FAT's sectors are named by the header's first 109 entries and the
// DIFAT chain, each read once; the directory's streams, with the FAT's, DIFAT's, directory's
// and mini FAT's own sectors, account for every sector in use when the file is whole.
//
// What each FAT sector holds of in-use entries is kept by its place on the volume, so files
// whose FATs overlap (a compound-file header in every sector) read each FAT sector once.
class CompoundFileFat {
public:
    // Fills out with the file's bytes from pos (its first byte is 0); false when they could
    // not be read.
    using Bytes = std::function<bool(uint64_t pos, std::span<uint8_t> out)>;

    struct End {
        uint64_t bytes = 0;       // after the highest sector in use
        bool accounted = false;   // the directory accounts for every sector in use
        uint64_t firstUnread = 0; // the first byte of the first sector the walk did not read
    };

    // The file whose first byte is absolute byte `base` of what `bytes` reads, no further than
    // `limit` bytes from its start. None when its FAT cannot be read there or is no FAT.
    std::optional<End> end(const Bytes& bytes, uint64_t limit, uint64_t base,
                           const std::function<bool()>& stopRequested);

private:
    struct Sector {
        uint32_t highest = 0; // the last in-use entry, valid when used != 0
        uint32_t value = 0;   // what it holds
        uint32_t used = 0;    // entries in use
    };
    static constexpr size_t kMostSectors = size_t{1} << 18;
    std::unordered_map<uint64_t, Sector> sectors_; // by absolute byte and sector size
};
