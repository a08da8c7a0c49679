/*
 * Sizes a candidate by its TIFF walk plus 512 bytes and takes the preview from one tag of the
 * first directory, measuring the JPEG where that tag points.
 */
#include "signatures/checkers/RawPanasonicFileCheck.h"

RawPanasonicFileCheck::RawPanasonicFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Panasonic, std::move(path), state) {}

// Lets a derived class bring its own info and member while keeping this class's sizing and preview
// search.
RawPanasonicFileCheck::RawPanasonicFileCheck(const FileCheckInfo& info, TiffRawMember member,
                                             std::string path, CarvingState& state)
    : TiffRawFileCheck(info, member, std::move(path), state) {}

uint64_t RawPanasonicFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file, 2, true);
    if (!layout)
        return 0;
    // The embedded JPEG these cameras keep in a tag of their own.
    if (const TiffWalk::Entry* preview = layout->find(layout->ifd0(), 0x002E)) {
        reportPreviewStart(sectorNumber, preview->value);
        // A measured length of 0 leaves the preview marked as not found, though its start has been
        // reported.
        state_.rawJpgSize = jpegLength(file, preview->value);
        state_.rawJpgFound = state_.rawJpgSize != 0;
    }
    return layout->end + 512;
}
