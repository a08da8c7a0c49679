#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class StreamOutput;

// The integer and archive fields of the program's own files (big-endian numbers; an archive
// preceded by its length as an unsigned 32-bit number), read from bytes that may be damaged:
// every length is checked against what is left, and the first shortfall stops everything.
class ArchiveBlockReader {
public:
    explicit ArchiveBlockReader(std::span<const uint8_t> bytes, size_t at = 0) : bytes_(bytes), at_(at) {}

    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    // The bytes of one length-prefixed archive; none when the length runs past the end.
    std::optional<std::span<const uint8_t>> archive();
    std::optional<std::span<const uint8_t>> raw(size_t length);

    size_t position() const { return at_; }
    size_t left() const { return at_ <= bytes_.size() ? bytes_.size() - at_ : 0; }
    std::span<const uint8_t> rest() const { return bytes_.subspan(std::min(at_, bytes_.size())); }
    void skip(size_t length) { at_ += std::min(length, left()); }

private:
    std::span<const uint8_t> bytes_;
    size_t at_;
};

// The writing side: the length, then the archive.
bool writeArchiveBlock(StreamOutput& out, const std::vector<uint8_t>& archive);
bool writeU32(StreamOutput& out, uint32_t value);
bool writeU64(StreamOutput& out, uint64_t value);
