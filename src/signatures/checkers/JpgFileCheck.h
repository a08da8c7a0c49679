#pragma once

#include <optional>

#include "signatures/MpfImageScans.h"
#include "signatures/checkers/FileCheck.h"

// JPEG files (JFIF, Exif): the start-of-image marker and a plausible first segment. Sized
// by stepping over the marker segments to the start of scan, then searching the scan data
// for the end-of-image marker as far as the image's size lets the data reach (25 MiB at least).
class JpgFileCheck : public FileCheck {
public:
    static constexpr FileCheckInfo kInfo{"JpgFileCheck", "jpg", 255, false};
    JpgFileCheck(std::string path, CarvingState& state);

    bool isFile(Candidate bytes, uint64_t sectorNumber) override;

protected:
    uint64_t calculateFileSize(Candidate bytes, uint64_t sectorNumber) override;

private:
    static constexpr uint64_t kNoEnd = UINT64_MAX;
    static constexpr uint64_t kStopped = UINT64_MAX - 1;

    // The file offset up to which the scan data from offset scanStart is searched.
    uint64_t scanLimit(uint64_t scanStart, uint64_t width, uint64_t height) const;
    // Device bytes [from, to) in which no end-of-image marker starts; one starts at `to` when
    // endAtTo.
    struct Clean {
        uint64_t from = 0;
        uint64_t to = 0;
        bool endAtTo = false;
    };
    // The offset of the first end-of-image marker from `from` up to `limit`; kNoEnd when none
    // lies there (or before the device's end), kStopped on a stop request, none on a failed read.
    // What scanned holds is not read again, and it learns what this search read.
    std::optional<uint64_t> endMarker(FileBytes& file, uint64_t sectorNumber, uint64_t from, uint64_t limit,
                                      Clean& scanned);

    Clean scanned_;          // of the first images' scans
    Clean imageScanned_;     // of the scans of images MPF indexes list: JPEGs over one such image
                             // (the same, or starts inside it) share them apart from their own scans
    MpfImageScans mpfScans_; // by device byte
};
