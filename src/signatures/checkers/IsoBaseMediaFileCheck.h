#pragma once

#include "signatures/WalkRecord.h"
#include "signatures/checkers/FileCheck.h"

// The checkers of files built of ISO base media boxes (QuickTime atoms share the header):
// each tests the candidate's first box, most also the box after it, and sizes the file by
// adding up the lengths of its top-level boxes until one of a type that does not belong.
// Lengths are 32-bit: a length of 1 (announcing a 64-bit length) moves one byte, after which
// the walk usually meets no known type and ends.
class IsoBaseMediaFileCheck : public FileCheck {
public:
    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

    // One of the types a top-level box may have: free, ftyp, mdat, moov, pnot, skip, uuid, wide.
    static bool isKnownBoxType(const uint8_t* type);

    // What sets the checkers apart besides their first-box test.
    struct Rules {
        bool testsNextBox = true;       // the box after the first must be of a known type
        uint64_t answerWhenStopped = 0; // a stop request before the walk
        uint64_t answerWhenSmall = 0;   // totals up to 10,239 bytes
        bool endsAbove2GiB = true;      // a box taking the total above 0x7FFFFFF8 ends the walk
        bool zeroLengthCountsAs8 = false;
        bool secondFtypEnds = false; // a second "ftyp" starts the next file
        // Totals above 0xFFFFFFF0: a fixed 60 MiB + 512, or the total without the last box
        // plus hugeMargin.
        bool hugeDropsLastBox = false;
        uint64_t hugeMargin = 0;
        bool logsSectors = false;
    };

protected:
    IsoBaseMediaFileCheck(const FileCheckInfo& info, const Rules& rules, std::string path,
                          CarvingState& state)
        : FileCheck(info, std::move(path), state), rules_(rules) {}

    // The class's own test of the first box: its length, type and brand.
    virtual bool acceptsFirstBox(Candidate bytes) const = 0;
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

    // The first box's length is 8 to 1 MiB.
    static bool hasPlausibleFirstLength(Candidate bytes);
    static bool isFtyp(Candidate bytes);
    // The major brand of an "ftyp" box (bytes 8 to 11) begins with brand.
    static bool brandIs(Candidate bytes, std::string_view brand);

private:
    // The answer for a walk that ended `total` bytes from the file's first byte, its last box
    // `last` bytes long.
    uint64_t sizeFrom(uint64_t total, uint64_t last);

    const Rules rules_;
    WalkRecord walks_; // positions in bytes from the device's first byte
};
