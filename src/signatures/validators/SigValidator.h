#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/SectorNumbering.h"

class DMedia;
class Sig;

// What the validators need of the volume they run on; a Volume fills one for a pass.
struct ValidatorVolume {
    DMedia* media = nullptr; // sectors are read through its scan reader
    SectorNumbering numbering;
    uint64_t volumeSectors = 0;          // V, in data blocks (SectorNumbering::dataBlocksOfVolume)
    std::function<bool()> stopRequested; // the Volume's stop flag; none means never
};

// The validators of signature search: given a header match at data block `block`, each
// confirms the file by its structure and writes its length and skip advice into the Sig.
// Every read is of whole sectors into zero-filled buffers; a failed read leaves zeros.
class SigValidator {
public:
    explicit SigValidator(ValidatorVolume volume) : v_(std::move(volume)) {}

    // Runs the validator that sig's type code selects; codes without one accept at once.
    // wHeaderForMP3 is the candidate's first two bytes, big-endian; bMP3SkippedOnce (may be
    // null) is set when the MP3 validator ran.
    bool runCheckForSig(Sig& sig, uint16_t wHeaderForMP3, bool* bMP3SkippedOnce, uint64_t block);

    bool checkBMPFileAtBlock(uint64_t block, Sig& sig);
    bool checkJPGFileAtBlock(uint64_t block, Sig& sig);
    bool checkGIFFileAtBlock(uint64_t block, Sig& sig);
    bool checkPNGFileAtBlock(uint64_t block, Sig& sig);
    bool checkICNS_FileAtBlock(uint64_t block, Sig& sig);
    bool checkMRWFileAtBlock(uint64_t block, Sig& sig);

    struct SPNG_Chunk {
        uint8_t flag = 0;
        uint32_t length = 0;
        uint32_t type = 0;
        uint32_t position = 0;
        uint32_t totalSize = 0;
    };
    static bool checkPNG_Chunk(const SPNG_Chunk& chunk);

    // Shared by the validators.
    uint32_t sectorSize() const { return v_.numbering.bytesPerSector; }
    bool stopRequested() const { return v_.stopRequested && v_.stopRequested(); }
    // count sectors from data block `block`, zero-filled where the read finds nothing.
    std::vector<uint8_t> readBlocks(uint64_t block, uint32_t count) const;
    // The reported size of a file of `sectors` sectors at block: cut to end one sector
    // before the volume's end when it would reach it.
    uint64_t clampToVolume(uint64_t block, uint64_t sectors) const;
    // How far (bytes from the file's first byte) a walk may go: to the volume's or the
    // device's end and, when the signature has a size budget, no further than that.
    uint64_t walkLimit(uint64_t block, const Sig& sig) const;

    // Search for an end marker in 64-sector chunks that advance 63 sectors, from sector
    // `start` (byte firstOffset) while the chunk lies below windowEnd. accept(chunk, i) judges
    // a marker found at byte i of a chunk. Gives the size in bytes from block to the byte
    // after the marker; none when not found or stopped.
    std::optional<uint64_t>
    endMarkerSearch(uint64_t block, uint64_t start, uint32_t firstOffset, uint64_t windowEnd,
                    std::span<const uint8_t> marker,
                    const std::function<bool(std::span<const uint8_t>, size_t)>& accept);
    // Writes an end found by endMarkerSearch: foundSize, skipFileSize YES, skipSize.
    void acceptWithSkip(Sig& sig, uint64_t size) const;

    const ValidatorVolume& volume() const { return v_; }

private:
    ValidatorVolume v_;
};

// Byte access to a candidate file at any position, read as it lies on the volume (across
// sector boundaries), through a window of whole sectors that moves with the position.
class BlockBytes {
public:
    BlockBytes(const SigValidator& validator, uint64_t block, uint32_t windowSectors = 16)
        : validator_(validator), block_(block), windowSectors_(windowSectors) {}
    uint8_t at(uint64_t pos);
    uint16_t be16(uint64_t pos) { return static_cast<uint16_t>(at(pos) << 8 | at(pos + 1)); }
    uint32_t be32(uint64_t pos) { return static_cast<uint32_t>(be16(pos)) << 16 | be16(pos + 2); }

private:
    const SigValidator& validator_;
    uint64_t block_;
    uint32_t windowSectors_;
    uint64_t windowStart_ = 0; // byte position of the window's first byte
    std::vector<uint8_t> window_;
};
