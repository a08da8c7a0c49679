/*
 * Sizes an Olympus raw file from the end of its TIFF walk and looks for a preview on the way. The
 * first exif directory with a maker note leads to findMakerNotePreview, which follows the note's
 * settings directory to a JPEG and records it in the shared carving state. A preview that cannot
 * be followed leaves the size unchanged.
 */
#include "signatures/checkers/OrfFileCheck.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxSmallPreview = 2097153;

} // namespace

OrfFileCheck::OrfFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Orf, std::move(path), state) {}

uint64_t OrfFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file);
    if (!layout)
        return 0;
    for (const TiffWalk::Directory& d : layout->directories)
        if (const TiffWalk::Entry* note = layout->find(d, TiffWalk::kTagMakerNote);
            note && d.branch == TiffWalk::Branch::exif) {
            findMakerNotePreview(file, sectorNumber, note->value);
            break;
        }
    // Files with "RS" at bytes 2 and 3 get 5500 bytes more: a walk ending at 10000 gives 16012,
    // against 10512 for the others.
    const uint64_t base = bytes[2] == 'R' && bytes[3] == 'S' ? 5500 : 0;
    return base + layout->end + 512;
}

// The preview the maker note's camera settings (0x2020) lead to, where a JPEG begins there.
void OrfFileCheck::findMakerNotePreview(FileBytes& file, uint64_t sectorNumber, uint64_t makerNote) {
    uint8_t maker[8];
    if (!file.copy(makerNote, maker, 8))
        return;
    // "OLYMPUS": a header of 12 bytes, offsets counted from the note's first byte. "OLYMP": a
    // header of 8, offsets counted from the file's.
    const bool counted = std::memcmp(maker, "OLYMPUS", 8) == 0;
    if (!counted && std::memcmp(maker, "OLYMP\0", 6) != 0)
        return;
    // For a note at 1000 the long header gives directory 1012 and base 1000, the short one 1008
    // and 0.
    const uint64_t directory = makerNote + (counted ? 12 : 8);
    const uint64_t base = counted ? makerNote : 0;
    // The entry in out is meaningful only when this returns true; an entry that cannot be read is
    // skipped and the search goes on.
    const auto find = [&](uint64_t dir, uint16_t tag, Entry& out) {
        uint16_t count;
        if (!file.u16(dir, littleEndian(), count))
            return false;
        for (uint32_t k = 0, n = entriesInWindow(dir, count); k < n; ++k)
            if (readEntry(file, dir, k, out) && out.tag == tag)
                return true;
        return false;
    };
    Entry settings, start, length;
    if (!find(directory, 0x2020, settings))
        return;
    // In the short form the settings directory begins 12 bytes past the stored value, so 2000
    // leads to 2012.
    const uint64_t settingsAt = counted ? base + settings.value : uint64_t{settings.value} + 12;
    if (!find(settingsAt, 0x0101, start) || !find(settingsAt, 0x0102, length))
        return;
    const uint64_t at = base + start.value;
    uint8_t soi[3];
    if (!file.copy(at, soi, 3) || soi[0] != 0xFF || soi[1] != 0xD8 || soi[2] != 0xFF)
        return;
    reportPreviewStart(sectorNumber, at);
    state_.rawJpgSize = length.value;
    // The long form accepts any length but zero, the short form any length below the limit.
    state_.rawJpgFound = counted ? length.value != 0 : length.value < kMaxSmallPreview;
}
