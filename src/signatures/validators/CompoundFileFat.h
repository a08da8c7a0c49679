#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

// Where an Office compound file (doc, xls, ppt, msg) ends by its FAT: after the highest sector
// the FAT marks in use. The FAT's sectors are named by the header's first 109 entries and the
// DIFAT chain, each read once; the directory's streams, with the FAT's, DIFAT's, directory's
// and mini FAT's own sectors, account for every sector in use when the file is whole.
//
// What a pass reads is kept by its place on the volume, each a function of the bytes there: what
// each FAT sector holds of in-use entries, each FAT entry a directory chain followed, and what
// each directory sector's entries account for. Files whose structures overlap (a compound-file
// header in every sector) read each of these once. Files come in the order of their first bytes,
// so what lies behind the latest is dropped when room is needed; a count caps the rest.
class CompoundFileFat {
public:
    // `mostHeld` caps each kind of what is kept.
    explicit CompoundFileFat(size_t mostHeld = kMostHeld) : mostHeld_(mostHeld) {}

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

    // A directory sector of `sectorBytes` bytes at pos of the file whose first byte is absolute
    // byte `base`, streams below `cutoff` bytes lying in the mini stream.
    struct Directory {
        uint64_t accounts = 0; // the sectors its root and regular streams take (saturating)
        // Of its first four entries, the first whose name begins with "Word" or "Work".
        enum class Named : uint8_t { neither, word, work } named = Named::neither;
    };
    std::optional<Directory> directory(const Bytes& bytes, uint64_t pos, uint64_t base, uint64_t sectorBytes,
                                       uint64_t cutoff);
    // The little-endian 32 bits at pos of the file whose first byte is absolute byte `base`.
    std::optional<uint32_t> entry(const Bytes& bytes, uint64_t pos, uint64_t base);

    // What is held now.
    size_t held() const { return sectors_.size() + directories_.size() + entries_.size(); }

private:
    struct Sector {
        uint32_t highest = 0; // the last in-use entry, valid when used != 0
        uint32_t value = 0;   // what it holds
        uint32_t used = 0;    // entries in use
        bool large = false;   // read as a 4,096-byte sector
    };
    struct HeldDirectory {
        Directory directory;
        uint64_t sectorBytes = 0;
        uint64_t cutoff = 0;
    };
    static constexpr size_t kMostHeld = size_t{1} << 18;
    size_t mostHeld_;
    // By absolute byte.
    std::unordered_map<uint64_t, Sector> sectors_;
    std::unordered_map<uint64_t, HeldDirectory> directories_;
    std::unordered_map<uint64_t, uint32_t> entries_;
    // The directory sectors the current walk has read: sector numbers stamped with the walk.
    std::vector<uint64_t> walked_;
    uint32_t walk_ = 0;
    bool walkedBefore(uint32_t sector);
};
