#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The directories of a TIFF-based file (TIFF and the camera RAWs built on it), walked from the
// header: the chain from IFD0 on, and every walked directory's SubIFDs (330) and EXIF
// directory (34665). The file's end is the furthest byte a walked directory occupies or points
// to: itself, its out-of-line values, its strips or tiles (the first and the last, each with
// its byte count) and its JPEG (513/514), so directories written before or after their data
// give the same end. Validators read through their block bytes and checkers through the
// device; both give the walk their own reader.
//
// Only IFD0 failing its test rejects the file. Any other directory that fails, lies past the
// volume, holds more than kMostEntriesPerDirectory entries or is met a second time ends its
// branch: nothing it points to is counted or followed. The caps keep a crafted disk linear.
class TiffWalk {
public:
    // Fills out with the file's bytes from pos (its first byte is 0); false when they could
    // not be read.
    using Bytes = std::function<bool(uint64_t pos, std::span<uint8_t> out)>;

    static constexpr size_t kMostDirectories = 64;
    static constexpr size_t kMostEntries = 2048;
    static constexpr uint16_t kMostEntriesPerDirectory = 256;

    static constexpr uint16_t kTagMake = 271;
    static constexpr uint16_t kTagModel = 272;
    static constexpr uint16_t kTagStripOffsets = 273;
    static constexpr uint16_t kTagStripByteCounts = 279;
    static constexpr uint16_t kTagRawDataOffset = 0x118; // Panasonic's own; MinSampleValue elsewhere
    static constexpr uint16_t kTagTileOffsets = 324;
    static constexpr uint16_t kTagTileByteCounts = 325;
    static constexpr uint16_t kTagSubIFDs = 330;
    static constexpr uint16_t kTagJpegOffset = 513;
    static constexpr uint16_t kTagJpegLength = 514;
    static constexpr uint16_t kTagExif = 34665;
    static constexpr uint16_t kTagMakerNote = 37500;
    static constexpr uint16_t kTagDngVersion = 0xC612;

    enum class Branch : uint8_t {
        ifd0,    // the header's directory
        chained, // reached by a chained directory's next offset
        subIfd,  // listed by a SubIFDs entry
        exif,    // an EXIF directory
    };

    // Bytes one value of a field type takes: 0 for a type outside 1 to 12.
    static uint32_t typeBytes(uint16_t type);

    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint32_t value = 0;             // the value field as one number in the file's order
        std::array<uint8_t, 4> field{}; // the value field's bytes as they lie
        // Bytes its values take (0 for a type outside 1 to 12); they lie in the value field up
        // to four, else at value.
        uint64_t valueBytes() const;
        bool inLine() const { return valueBytes() <= 4; }
    };

    struct Directory {
        uint32_t offset = 0;
        Branch branch = Branch::ifd0;
        uint16_t entryCount = 0;
        uint32_t next = 0;       // the next offset after its entries, 0 at a chain's end
        uint32_t firstEntry = 0; // its first entry in Layout::entries
        uint64_t end = 0;        // the furthest byte it occupies or points to
        uint64_t dataEnd = 0;    // the furthest byte of data it points to; 0 when none
    };

    // Tests a directory read whole (its entries at entries); false fails it.
    using Test = std::function<bool(const Directory&, std::span<const Entry>)>;

    struct Options {
        Test test;                  // empty: the standard test with offset checks
        bool rawDataOffset = false; // Panasonic: 0x118 stands in for StripOffsets past the volume
        std::function<bool()> stop; // may be empty
    };

    struct Layout {
        bool bigEndian = false;
        std::vector<Directory> directories; // IFD0 first, then in the order walked
        std::vector<Entry> entries;
        uint64_t end = 0;       // the furthest byte any walked directory occupies or points to
        uint64_t dataEnd = 0;   // the furthest byte of data (values, strips, tiles, JPEG); 0: none
        size_t chainLength = 0; // directories walked in IFD0's chain (IFD0 included)
        bool capped = false;    // a cap ended the walk with directories left unwalked
        bool stopped = false;   // the stop flag ended it

        const Directory& ifd0() const { return directories.front(); }
        std::span<const Entry> entriesOf(const Directory& d) const;
        // The last entry with tag in d; none when it has none.
        const Entry* find(const Directory& d, uint16_t tag) const;
        // The directory of the first tag found in walk order; none when no directory has it.
        const Directory* firstWith(uint16_t tag) const;
    };

    // Walks the file at byte 0 of bytes, whose header ("II" or "MM", then any two bytes, then
    // IFD0's offset) is already known to be of its type, reading nothing past limit bytes from
    // its start. None when the header's byte order is neither or IFD0 fails.
    static std::optional<Layout> walk(const Bytes& bytes, uint64_t limit, const Options& options);
    static std::optional<Layout> walk(const Bytes& bytes, uint64_t limit) {
        return walk(bytes, limit, Options{});
    }

    // The value at index of a BYTE, SHORT or LONG entry (from its field or its array, which
    // must end by limit); none for another type, an index past its count or a failed read.
    static std::optional<uint32_t> value(const Bytes& bytes, bool bigEndian, uint64_t limit, const Entry& e,
                                         uint32_t index);
    // An ASCII entry's text up to its first NUL, at most `most` characters; empty when unread.
    static std::string text(const Bytes& bytes, uint64_t limit, const Entry& e, size_t most = 64);

    // The standard entry test: a count above 0, a type from 1 to 12, and an even array offset
    // for SHORT, SSHORT, LONG and SLONG arrays.
    static bool entryPasses(const Entry& e);
    // The standard directory test: every entry passes; with offset checks the directory and
    // its next offset are even too.
    static bool directoryPasses(const Directory& d, std::span<const Entry> entries, bool offsetChecks);
};
