#pragma once

#include <array>

#include "signatures/PsdSections.h"
#include "signatures/checkers/FileCheck.h"

// Photoshop documents (version 1): walked by their sections to the image data, whose exact
// length raw and RLE documents state; others' data run to a run of zero words or an estimate
// of their size from the image's dimensions.
class PsdFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"PsdFileCheck", "psd", 56, false};
    PsdFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

    // Bytes of image data per 5,184 pixels (72 x 72) by colour mode and depth; 0 for a pair
    // that has none.
    static float imageFactor(uint32_t colourMode, uint32_t depth);

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    // Device bytes [from, to), words at from + 4k: a scan from `from` met no run of zero words
    // that ends the image data there, and the zero words right before `to` (at most the run's
    // length, counted from `from`) are `zeros`.
    struct ZeroFree {
        uint64_t from = 0;
        uint64_t to = 0;
        uint32_t zeros = 0;
    };
    // The file offset at which image data from startOffset end: the thirteenth zero word in a
    // row, or the first word boundary at or past limit; 0 on a failed read. A stretch an
    // earlier scan of the pass found free of such a run, in the same 4-byte phase, is not read
    // again: the answer is a fresh scan's.
    uint64_t zeroRunEnd(FileBytes& file, uint64_t sectorNumber, uint64_t startOffset, uint64_t limit);

    PsdSections::RowTables rowTables_;
    std::array<ZeroFree, 4> zeroFree_{}; // by the phase of the device byte
};
