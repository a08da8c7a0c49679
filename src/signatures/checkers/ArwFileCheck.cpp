/*
 * Sizes Sony raws by the TIFF walk and hands on the preview that IFD0 points to. The shared flags
 * arwSony and arwA100 steer it: parentKey clears both, and calculateFileSize answers 0 unless one
 * has been set since.
 */
#include "signatures/checkers/ArwFileCheck.h"

#include <algorithm>

#include "signatures/SonyA100Raw.h"

namespace {

constexpr uint64_t kMaxPreview = 7340032;

} // namespace

ArwFileCheck::ArwFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Arw, std::move(path), state) {}

std::string_view ArwFileCheck::parentKey() {
    state_.arwSony = false;
    state_.arwA100 = false;
    return TiffRawFileCheck::parentKey();
}

uint64_t ArwFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    const bool a100 = state_.arwA100;
    if (!a100 && !state_.arwSony)
        return 0;
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file, a100 ? 2 : 1);
    if (!layout)
        return 0;
    const TiffWalk::Directory& ifd0 = layout->ifd0();
    uint64_t end = layout->end;
    // Taking the larger end lets the A100 rule lengthen the file but never cut off what the walk
    // reached.
    if (a100)
        end = std::max(end, sonyA100RawEnd(*layout, reader(file), file.bytesOnDevice()));
    const TiffWalk::Entry* preview = layout->find(ifd0, 0x0201);
    const TiffWalk::Entry* previewLength = layout->find(ifd0, 0x0202);
    if (preview && previewLength) {
        reportPreviewStart(sectorNumber, preview->value);
        // An overlong preview is cut to 7 MiB, not dropped.
        state_.rawJpgSize = std::min<uint64_t>(previewLength->value, kMaxPreview);
        state_.rawJpgFound = true;
    }
    return end;
}
