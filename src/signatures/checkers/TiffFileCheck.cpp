/*
 * Sizes a TIFF by its walk plus 512 bytes. For files flagged as Canon's, it also follows the maker
 * note to an embedded JPEG, measures that stream marker by marker, and returns whichever end lies
 * further on. A JPEG that is missing or cannot be read yields 0, so the walk's end stands.
 */
#include "signatures/checkers/TiffFileCheck.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kJpegScanCap = 26214400;
constexpr uint64_t kJpegCapAnswer = 5242880;

} // namespace

TiffFileCheck::TiffFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Tiff, std::move(path), state) {}

uint64_t TiffFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<TiffWalk::Layout> layout = walkFile(file, 5);
    if (!layout)
        return 0;
    const uint64_t end = layout->end + 512;
    return flag(kCanonTiff) ? std::max(end, canonTiffJpgEnd(file, *layout)) : end;
}

// The end (plus 512) of the JPEG a Canon TIFF keeps in its maker note; 0 when there is none.
uint64_t TiffFileCheck::canonTiffJpgEnd(FileBytes& file, const TiffWalk::Layout& layout) {
    const TiffWalk::Directory* exif = nullptr;
    for (const TiffWalk::Directory& d : layout.directories)
        if (d.branch == TiffWalk::Branch::exif && layout.find(d, TiffWalk::kTagMakerNote)) {
            exif = &d;
            break;
        }
    if (!exif)
        return 0;
    // Cannot be null, since the loop above chose a directory that has this tag.
    const TiffWalk::Entry* note = layout.find(*exif, TiffWalk::kTagMakerNote);
    uint16_t notes;
    // The note is read as a directory from its first byte: an entry count, then the entries.
    if (note->type != 7 || !file.u16(note->value, littleEndian(), notes) || notes == 0)
        return 0;
    for (uint32_t k = 0, n = entriesInWindow(note->value, notes); k < n; ++k) {
        Entry m;
        if (!readEntry(file, note->value, k, m))
            return 0;
        if (m.tag == 0x0081) {
            const uint64_t length = jpgFileSizeCalculation(file, m.value);
            return length == 0 ? 0 : m.value + length;
        }
    }
    return 0;
}

// The JPEG stream at offset of the file, plus 512; 0 when none starts there.
uint64_t TiffFileCheck::jpgFileSizeCalculation(FileBytes& file, uint64_t offset) {
    uint16_t soi;
    if (!file.be16(offset, soi) || soi != 0xFFD8)
        return 0;
    if (stopRequested())
        return 4;
    // Counts the start marker and the marker after it. From here on length equals pos - offset, so
    // both must advance together.
    uint64_t length = 4;
    uint64_t pos = offset + 4;
    bool entropy = false;
    for (;;) {
        if (length > kJpegScanCap)
            return kJpegCapAnswer;
        if (stopRequested())
            return length;
        if (!entropy) {
            uint16_t q;
            uint8_t marker[2];
            if (!file.be16(pos, q))
                return 0;
            // The segment length includes its own two bytes, so zero is taken as 2 and the next
            // marker is sought right after the field.
            if (q == 0)
                q = 2;
            if (!file.copy(pos + q, marker, 2))
                return 0;
            // A first segment of 16 takes length from 4 to 22: the segment and the marker behind
            // it.
            length += q + 2ull;
            pos += q + 2ull;
            if (marker[0] != 0xFF)
                return length;
            // After a 0xDA marker the data carry no segment lengths, so the walk changes to
            // searching for 0xFF bytes.
            entropy = marker[1] == 0xDA;
            continue;
        }
        const std::span<const uint8_t> run = file.from(pos);
        if (run.empty())
            return 0;
        // At least one byte is searched, as length is within the cap here. With no 0xFF up to the
        // cap, length ends one past it and the next round returns the fixed answer.
        const uint64_t n = std::min<uint64_t>(run.size(), kJpegScanCap + 1 - length);
        const auto* ff = static_cast<const uint8_t*>(std::memchr(run.data(), 0xFF, n));
        if (ff == nullptr) {
            length += n;
            pos += n;
            continue;
        }
        const uint64_t before = static_cast<uint64_t>(ff - run.data());
        length += before;
        pos += before;
        uint8_t next;
        if (!file.byte(pos + 1, next))
            return 0;
        // Two bytes for the end marker, plus the margin of 512.
        if (next == 0xD9)
            return length + 514;
        // Only the 0xFF is passed, not the byte after it, so FF FF D9 still ends the stream.
        length += 1;
        pos += 1;
    }
}
