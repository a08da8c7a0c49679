#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class BlockBytes;

// A ZIP's records as the end search reads them: its end-of-central-directory record and its
// local headers. Positions are bytes from the first byte the BlockBytes was made at.

// What an end-of-central-directory record at `at` says: that it closes a set split over several
// disks, or where the archive it closes begins (its central directory's offset and size lead
// back there, through the ZIP64 locator and end record when there is one); none when they
// lead nowhere.
struct ZipEnd {
    bool split = false;
    std::optional<uint64_t> start;
    uint64_t directoryEnd = 0; // where the central directory ends: the record, or its ZIP64 one
    uint64_t directorySize = 0;
};
ZipEnd zipEndAt(BlockBytes& bytes, uint64_t at);

// A ZIP's own local headers, walked from its first as far as a question needs; what the walk
// passed is kept, so questions may come in any order and are told the same whatever came
// before. A position is the ZIP's own (an archive beginning there is kept whole in it) when it
// is one of its local headers, the first byte of a stored entry's data, or inside a stored
// entry that one of its local headers or its central directory follows; so is every position
// past a header the walk cannot see beyond (sizes after the data, ZIP64 sizes, more entries
// than the walk reads). Other positions, and all past its last entry, are not.
class LocalHeaderWalk {
public:
    // `limit`: where the volume ends, counted as the positions are.
    LocalHeaderWalk(BlockBytes& bytes, uint64_t limit) : bytes_(bytes), limit_(limit) {}

    struct Span {
        bool ours;
        uint64_t end; // the verdict holds from the position asked about up to here
    };
    Span spanAt(uint64_t pos);
    bool keepsWhole(uint64_t pos) { return spanAt(pos).ours; }

private:
    static constexpr unsigned kMaxEntries = 1024;
    void step();
    void own(uint64_t from, uint64_t to);

    BlockBytes& bytes_;
    uint64_t limit_;
    uint64_t at_ = 0;      // the next header to read
    bool open_ = true;     // ended or blocked once false
    bool pending_ = false; // the last span is a stored entry's data start, its end not yet read
    unsigned entries_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ours_; // [from, to), in order, apart
};

// The stored entries of a ZIP whose first local header is at 0, walked header by header to its
// first record that is no local header or to `end`: each is given to `stored` with the span of
// its data and the CRC-32 its header states (false from `stored` ends the walk). Deflated and
// encrypted entries are passed unchecked; an entry whose sizes or CRC come after its data (a
// data descriptor, a ZIP64 field) ends the walk, as does a header past the walk's cap: what lies
// after it cannot be told here.
struct StoredEntry {
    uint64_t from;
    uint64_t to;
    uint32_t crc;
};
void walkStoredEntries(BlockBytes& bytes, uint64_t end,
                       const std::function<bool(const StoredEntry&)>& stored);
