#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The MPF index of a JPEG (an APP2 "MPF" segment before its scan, laid out as a TIFF): the
// images a camera or phone appends after the first (a large preview, a gain or depth map),
// each by its size and its offset from the index's own TIFF header. The JPEG validator and
// checker share it.
class MpfIndex {
public:
    // Fills out with the file's bytes from pos (its first byte is 0); false when they could
    // not be read.
    using Bytes = std::function<bool(uint64_t pos, std::span<uint8_t> out)>;

    struct Image {
        uint64_t start = 0; // from the JPEG's first byte
        uint64_t size = 0;
    };

    // The images the index of the JPEG at byte 0 lists after its first, none read past limit.
    static std::vector<Image> images(const Bytes& bytes, uint64_t limit);
    // Where the scan data of the JPEG at pos begin (past its start-of-scan segment); none
    // when no start of image is there or its segments break before the scan.
    static std::optional<uint64_t> scanData(const Bytes& bytes, uint64_t pos, uint64_t limit);
    // Where the JPEG at byte 0, whose first image ends at firstEnd, ends with the images its
    // index lists past that: after the last of them, when each (size above 0, after the one
    // before, ending within reach) is scanned to its end marker and that end falls at its start plus its size; none
    // when it lists none past firstEnd or one fails (overwritten, missing, ending elsewhere).
    // scanEnd gives, for scan data at a position, the byte after the end marker today's scan
    // finds from there, none when it finds none.
    static std::optional<uint64_t> endWithImages(const Bytes& bytes, uint64_t firstEnd, uint64_t reach,
                                                 const std::function<std::optional<uint64_t>(uint64_t)>& scanEnd);
};
