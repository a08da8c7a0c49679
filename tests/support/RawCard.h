#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A photographer's memory card of camera RAW files at full size, laid out as their makers write
// them (directories first, previews, the raw data last; DNG also in the order libtiff writes,
// each directory after its data). The raw data are holes of a sparse image file: only the
// structure and the previews take room.
namespace rawcard {

using Bytes = std::vector<uint8_t>;

// One file's bytes: what lies where; every byte no piece covers is zero.
struct Sparse {
    uint64_t length = 0;
    std::map<uint64_t, Bytes> pieces;

    void put(uint64_t at, Bytes bytes);
    // The file's byte at offset (zero in a hole).
    uint8_t at(uint64_t offset) const;
};

// Directories of a TIFF-based file in one byte order; each entry's values are given as the
// file holds them.
class Tiff {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        Bytes values; // in the file's byte order; in the value field when at most four bytes
        // Values laid elsewhere by the caller: the field holds their offset, write() lays nothing.
        bool placed = false;
        uint32_t offset = 0;
    };
    using Entries = std::vector<Entry>;

    explicit Tiff(bool littleEndian) : little_(littleEndian) {}
    bool little() const { return little_; }

    Entry shorts(uint16_t tag, std::vector<uint16_t> v) const;
    Entry longs(uint16_t tag, std::vector<uint32_t> v) const;
    Entry ascii(uint16_t tag, std::string_view text) const;
    Entry bytes(uint16_t tag, uint16_t type, Bytes b) const;
    Entry rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, bool isSigned = false) const;
    // A directory pointer of type IFD (13), as some maker notes write them.
    Entry ifd(uint16_t tag, uint32_t offset) const;
    // count values of type whose bytes the caller lays at offset.
    static Entry placedAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset);

    // The bytes a directory of these entries takes, its values outside it behind it.
    static uint64_t size(const Entries& entries);
    // Writes the directory (entries sorted by tag) at `at` of the file, its values behind it;
    // values outside are counted from base (maker notes count from their own start). Returns
    // the offset after the last value.
    uint64_t write(Sparse& file, uint64_t at, Entries entries, uint32_t next, uint64_t base = 0) const;
    // "II" or "MM", the two magic bytes as the file's order writes 42 (or those given), IFD0's
    // offset.
    Bytes header(uint32_t ifd0, uint16_t magic = 42) const;

    void u16(Bytes& b, uint32_t v) const;
    void u32(Bytes& b, uint32_t v) const;

private:
    bool little_;
};

// A baseline JPEG of about `bytes` bytes (segments, random entropy-coded data, end marker).
Bytes jpeg(uint64_t bytes, uint32_t seed);

// The files of the card, each as its maker writes it; rawBytes sizes the raw data.
Sparse cr2(uint64_t rawBytes, uint32_t seed, bool unknownExifType = false);
Sparse nef(bool littleEndian, uint64_t rawBytes, uint32_t seed);
Sparse arw(std::string_view model, uint64_t rawBytes, uint32_t seed);
Sparse arwPointingAtRawData(uint64_t rawBytes, uint32_t seed); // DSLR-A100: tag 330 names the raw data
Sparse orf(uint64_t rawBytes, uint32_t seed);
Sparse pef(bool jpegAfterRaw, uint64_t rawBytes, uint32_t seed);
Sparse rw2(uint64_t rawBytes, uint32_t seed);
Sparse dngAdobe(std::string_view make, std::string_view model, bool tiles, uint64_t rawBytes, uint32_t seed);
Sparse dngLibtiff(uint64_t rawBytes, uint32_t seed);
Sparse dngInIfd0(uint64_t rawBytes, uint32_t seed); // little-endian, its raw image in IFD0 (a phone's)

struct Placed {
    std::string what;      // which file, for messages
    std::string extension; // the extension it is to be recovered under
    uint64_t offset = 0;   // its first byte on the card; a sector start
    uint64_t length = 0;
    bool raw = true; // a RAW photo (else a JPEG laid behind the last one)
};

struct Card {
    std::filesystem::path image;
    uint64_t size = 0;
    std::vector<Placed> files; // in the order they lie
};

// Lays every file of the card at a sector start, random bytes (1 to 24 sectors) before each
// and after the last, into a sparse image file.
Card build(const std::filesystem::path& image, uint32_t seed = 80);

} // namespace rawcard
