#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class DMedia;

// Reads a run of device sectors in large pieces through one descriptor and shows each sector
// in order to a visitor, which may ask to pass over the sectors after it (a node it has read
// whole). The journal sweeps and the whole-volume sweep share it.
class HFSPlusFragmentSweep {
public:
    HFSPlusFragmentSweep(DMedia& media, std::function<bool()> stopped);

    // Answers how many of the following sectors to pass over.
    using Visit = std::function<uint64_t(uint64_t sector, std::span<const uint8_t> bytes)>;
    // Called before each piece is read with the piece's number (from 1) and the number of pieces.
    using Piece = std::function<void(uint64_t piece, uint64_t pieces)>;
    // The sectors [first, first + count); ends early when stopped.
    void run(uint64_t first, uint64_t count, const Piece& piece, const Visit& visit);

    // sectors sectors from sector s, zero where the device gave nothing; lives until the next call.
    std::span<const uint8_t> read(uint64_t s, uint32_t sectors);

    // Sectors read in one piece.
    uint32_t pieceSectors() const { return pieceSectors_; }

private:
    DMedia& media_;
    std::function<bool()> stopped_;
    uint32_t bytesPerSector_ = 0;
    uint32_t pieceSectors_ = 0;
    std::vector<uint8_t> piece_;
    std::vector<uint8_t> node_;
};
