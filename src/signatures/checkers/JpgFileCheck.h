#pragma once

#include "signatures/checkers/FileCheck.h"

// JPEG files (JFIF, Exif): the start-of-image marker and a plausible first segment. Sized
// by stepping over the marker segments to the start of scan, then searching the scan data
// for the end-of-image marker.
class JpgFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"JpgFileCheck", "jpg", 255, false};
    JpgFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;
};
