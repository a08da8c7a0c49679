#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "signatures/ByteRuns.h"

// A Sigma X3F file as far as its length goes: a header, the sections it lists, and last the
// directory section ("SECd": version, entry count, 12-byte entries of offset, length and type,
// little-endian), followed by the file's last four bytes, which point back to it. The photo
// checker and the signature validator share it, each through its own reader.
class X3fDirectory {
public:
    struct Found {
        uint64_t at = 0;      // the "SECd" header
        uint64_t end = 0;     // the file's end that it sets
        bool pointed = false; // the file's last four bytes point to it
    };
    struct Result {
        bool failed = false;        // a read failed or a stop request ended the search
        std::optional<Found> found; // none: no "SECd" before the search's end
    };

    // Where the first section follows the header (version 2.1 and 2.2 headers, 2.3 and 3.0 ones,
    // version 4 ones); 0 when no section begins where a header ends.
    static uint64_t firstSection(const ByteRuns& runs);

    // The directory that ends the file: the first "SECd" the last four bytes point to, else the
    // first one found (a file cut short), searched no further than `limit` bytes from the first
    // byte, nor past another X3F's header at a sector start, nor past any file a camera writes.
    static Result find(const ByteRuns& runs, uint64_t limit, uint32_t sectorSize,
                       const std::function<bool()>& stop);
};
