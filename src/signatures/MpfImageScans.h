#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "signatures/MpfIndex.h"

// What the scans of one carving pass found of the images MPF indexes list, by each image's first
// byte (absolute, as the owner counts bytes): JPEGs in every sector that name one far image scan
// it once between them. Keyed by the start alone, since JPEGs may name one image with different
// sizes; each answer is drawn from what the bytes hold, so it is the one a fresh scan gives.
class MpfImageScans {
public:
    // The search for the end marker from an image's scan data, in the chunks a marker search
    // reads (each starting 63 sectors after the one before): the first marker it judged, or how
    // far it went without one. A search the stop flag ended keeps nothing.
    struct EndSearch {
        bool searched = false;
        uint64_t goesOnAt = 0;               // with no marker: the chunk read next; UINT64_MAX
                                             // once the volume's end was read
        std::optional<uint64_t> markerChunk; // the chunk the marker was met in
        uint64_t markerEnd = 0;              // the byte after it
        bool ends = false;                   // it ended the image (not a start of another)
    };
    struct Entry {
        MpfIndex::SegmentWalk walk;
        EndSearch search;
    };

    // The entry of the image whose first byte is start, made empty when new. Images lie after
    // the JPEGs naming them, and JPEGs come in the order of their first bytes: when the record is
    // full, the images before `before` (the current JPEG's first byte) go first.
    Entry& at(uint64_t start, uint64_t before);
    size_t size() const { return entries_.size(); }

private:
    static constexpr size_t kMostImages = 4096;
    std::map<uint64_t, Entry> entries_;
};
