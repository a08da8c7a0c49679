#pragma once

#include <cstdint>
#include <functional>

#include "signatures/WalkRecord.h"

// The top-level chunks of a RIFF file (AVI, WAVE, RIFF MIDI; lengths little-endian) or an IFF
// FORM (AIFF; big-endian), walked from the header to the end the header states. Any chunk whose
// id is four printable ASCII bytes is stepped over whole (a LIST too: nothing inside is read),
// each taking an even number of bytes. The walk reaches the stated end only when a chunk ends
// exactly there; an id of any other bytes, a chunk running past the volume, or a header of the
// file's own kind at a sector start it lands on (another file begins there) breaks the chain.
//
// A recorder that lost power, or a program writing to a pipe, leaves lengths it never came back
// to fill in: 0 or 0xFFFFFFFF. A file whose own length is such has no stated end: it is walked
// to where its chain breaks (or the volume ends), and that is its end. A `LIST movi` (or an AVIX
// part's RIFF) of such a length is entered, its chunks walked one by one, and the file then has
// no stated end either. A `data` or `SSND` chunk of such a length holds samples to an end nothing
// states: the walk ends at it. A FORM whose chunks run past its stated end is walked on likewise.
// All of this holds in every walk alike, so that walks sharing a record stay pure.
//
// An AVI written as OpenDML goes on past its first RIFF: a RIFF 'AVIX' part that begins where
// the AVI (or the part before) ends is the AVI's, and the file ends after the last such part.
//
// Validators read through their block bytes and checkers through the device, so both give the
// walk their own reader. No chunk carries a checksum: every sector start the walk jumps may hold
// a newer file, and the first is told to the caller.
class RiffChunks {
public:
    enum class Kind { riff, form };

    // length (at most 12) bytes at `at`, counted from the file's first byte; false when the
    // device could not be read.
    using Read = std::function<bool(uint64_t at, uint8_t* out, uint32_t length)>;
    // A sector start (from the file's first byte) in a span the walk jumped.
    using Unvouched = std::function<void(uint64_t at)>;

    struct Walk {
        Kind kind = Kind::riff;
        bool openDml = false;           // RIFF 'AVIX' parts may follow
        uint64_t base = 0;              // the file's first byte, as the records count positions
        uint64_t limit = 0;             // bytes from the first byte to the volume's end
        uint32_t sectorSize = 0;
        Read read;
        Unvouched unvouched;            // may be empty
        std::function<bool()> stop;     // may be empty
    };

    struct Result {
        uint64_t end = 0;       // the end the last header stated: the file's length when reached
        uint64_t confirmed = 0; // up to the end of the last header read and checked
        bool reached = false;   // a chunk ended exactly at that end, or a file without a stated
                                // end was walked to where its chain broke (`end` is there)
        bool samples = false;   // the walk ended at a sample chunk whose length was never written
                                // (confirmed to its header's end): the samples' end is unknown
        bool unfinished = false; // a length was never written: samples, or an end only the chain gives
        bool failed = false;    // a read failed
        bool stopped = false;   // a stop request ended the walk
    };

    // Walks the file from its header (already known to be of its type). Where the walk goes from
    // a chunk it stepped over depends on the bytes alone, so the walks of a pass share the record
    // (positions are base + offset): walks over the same chunks read them once. The AVIX parts
    // that follow an AVI's end are kept apart in `parts`, from each part boundary a walk met.
    static Result walk(const Walk& w, WalkRecord& chunks, WalkRecord* parts = nullptr);

    // A chunk id: four bytes of printable ASCII (space to tilde).
    static bool isChunkId(uint32_t id);
    // A length a writer never came back to fill in.
    static bool unwritten(uint32_t length) { return length == 0 || length == 0xFFFFFFFF; }
    // The most an AVIX part's RIFF length may state.
    static constexpr uint64_t kLargestRiff = 4294967280ull;
};
