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
    // How far the walk over an image's segments to its scan data went, counted from the image's
    // first byte: a walk that a limit stopped goes on from there under a wider one.
    struct SegmentWalk {
        enum class State { walking, scanData, broke };
        State state = State::walking;
        uint64_t next = 0;     // the next segment's marker (0: the start of image is yet to be read);
                               // with scanData, where the scan data begin
        uint64_t segments = 0; // segments stepped over
        uint64_t needed = 0;   // with scanData: how many bytes the walk read
    };
    // Where the scan data of the JPEG at pos begin (past its start-of-scan segment), its segments
    // read no further than limit; none when no start of image is there or its segments break
    // before the scan. Goes on from walk, an earlier walk from pos, and leaves it where this one
    // ended: the answer is the one a walk from scratch gives.
    static std::optional<uint64_t> scanData(const Bytes& bytes, uint64_t pos, uint64_t limit,
                                            SegmentWalk& walk);
    // Where the JPEG at byte 0, whose first image ends at firstEnd, ends with the images its
    // index lists past that: after the last of them, when each (size above 0, after the one
    // before, ending within reach) is scanned to its end marker and that end falls at its start
    // plus its size; none when it lists none past firstEnd or one fails (overwritten, missing,
    // ending elsewhere). imageEnd gives, for the image at start whose segments may be read up to
    // limit, the byte after the end marker today's scan finds, none when it finds none.
    using ImageEnd = std::function<std::optional<uint64_t>(uint64_t start, uint64_t limit)>;
    static std::optional<uint64_t> endWithImages(const Bytes& bytes, uint64_t firstEnd, uint64_t reach,
                                                 const ImageEnd& imageEnd);
};
