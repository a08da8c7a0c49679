#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "signatures/ByteRuns.h"

// A Canon CIFF file (CRW) as far as its length goes: the header (byte order, the heap's start
// hdrLen, "HEAPCCDR"), then the root heap, whose records come first and whose table (a 16-bit
// count, 10-byte entries of tag, size and offset from the heap's start) ends it, followed by a
// 32-bit pointer to that table that ends the file. Nothing else tells the file's length: the
// pointer is searched for as a value that points 22, 32 or 42 bytes back from where it stands
// (a table of two, three or four entries). The photo checker and the signature validator share
// the search, each through its own reader.
class CiffHeap {
public:
    struct Search {
        ByteRuns runs;
        bool little = true;
        uint32_t heapStart = 0;
        uint64_t limit = 0; // bytes from the first byte to the device's or volume's end
        uint32_t sectorSize = 0;
        std::function<bool()> stop; // may be empty
    };
    struct Pointer {
        uint64_t at = 0;    // the pointer: the file ends 4 bytes after it
        uint64_t table = 0; // the root table it points to
    };
    struct Result {
        bool failed = false; // a read failed or a stop request ended the search
        std::optional<Pointer> found;
    };

    // Searched from 1 MiB into a little-endian file and 2 MiB into a big-endian one, up to
    // 20 MiB, the limit, or the first sector start from the second sector on that holds
    // another CIFF header, whichever comes first.
    static Result findTablePointer(const Search& s);
};
