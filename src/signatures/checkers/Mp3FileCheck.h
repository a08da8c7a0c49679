#pragma once

#include "signatures/checkers/FileCheck.h"

// MPEG audio (MPEG-1, 2 and 2.5, Layers I to III), behind an ID3v2 tag or starting with a
// frame. Sized by walking from frame header to frame header until the frames stop; a file
// of 10,241 bytes or more asks the driver to jump past it.
class Mp3FileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"Mp3FileCheck", "mp3", 73, false};
    Mp3FileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

    // Length in bytes of the frame whose header is h; 0 for a header that names no valid
    // version, layer, bit rate or sample rate.
    static uint32_t frameLength(uint32_t h);

    bool bId3File = false; // the candidate starts with an ID3v2 tag

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    uint64_t frameWalk(FileBytes& file);
    uint64_t tagWalk(FileBytes& file, Candidate bytes);
    // A size of 10,241 bytes or more also asks the driver to jump past the file.
    uint64_t found(uint64_t size);
    // An ID3v1 tag (128 bytes that begin "TAG") right behind the last frame is the file's
    // own end: the size reaches at least to its last byte.
    uint64_t withTrailingTag(FileBytes& file, uint64_t size);

    uint64_t lastFrameEnd_ = 0; // of the walk in progress; 0 before its first frame
};
