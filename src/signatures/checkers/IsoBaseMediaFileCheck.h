#pragma once

#include "signatures/WalkRecord.h"
#include "signatures/checkers/FileCheck.h"

// The checkers of files built of ISO base media boxes (QuickTime atoms share the header):
// each tests the candidate's first box, most also the box after it, and sizes the file by
// adding up the lengths of its top-level boxes while their types are four lower-case letters
// (a length of 1 announces a 64-bit length after the type). The first-box and next-box tests
// keep to the known types: the walk takes any box, but a movie starts only as movies do.
class IsoBaseMediaFileCheck : public FileCheck {
public:
    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

    // One of the types a movie's first boxes have: free, ftyp, mdat, moov, pnot, skip, uuid, wide.
    static bool isKnownBoxType(const uint8_t* type);
    // Any box type the walk takes: four lower-case letters (moof, mfra, sidx, styp, meta, ...).
    static bool isBoxType(const uint8_t* type);

    // What sets the checkers apart besides their first-box test.
    struct Rules {
        bool testsNextBox = true;       // the box after the first must be of a known type
        uint64_t answerWhenStopped = 0; // a stop request before the walk
        uint64_t answerWhenSmall = 0;   // totals up to 10,239 bytes
        bool zeroLengthCountsAs8 = false;
        bool secondFtypEnds = false; // a second "ftyp" starts the next file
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
    // The answer for a walk that ended `total` bytes from the file's first byte; filled: its
    // last box was filled by its children, so the file's end was read.
    uint64_t sizeFrom(uint64_t total, bool filled);
    // Whether the box of `length` bytes at `start`, a moov, moof or mfra, is filled exactly by
    // child boxes (a cut-short movie's media data is not).
    bool childrenFill(FileBytes& file, uint64_t start, uint64_t length, const uint8_t* type);

    const Rules rules_;
    WalkRecord walks_; // positions in bytes from the device's first byte
};
