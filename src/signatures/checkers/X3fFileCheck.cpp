/*
 * Tells two layouts apart by their first bytes and sizes each in its own way. A native file is
 * sized through X3fDirectory, which also leads to a JPEG preview noted in state_; a TIFF one is
 * sized by adding up what its directories describe. For a TIFF candidate isFile has to run before
 * calculateFileSize, because it leaves the byte order in state_ and the sizing reads it there. A
 * size of 0 is returned when a needed read fails.
 */
#include "signatures/checkers/X3fFileCheck.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kNotFoundAnswer = 19922944;
constexpr uint64_t kMaxPreviewOffset = 26214400;
constexpr uint32_t kMaxIfd0 = 26214400;
constexpr uint32_t kMaxIfdOffset = 157286400;
constexpr uint32_t kMaxMakeOffset = 104857600;
constexpr uint64_t kMaxTotal = 157286400;
constexpr int kMaxIfds = 25;

// Bytes of one value of a TIFF field type as this walk counts them.
uint32_t elementBytes(uint16_t type) {
    // Indexed by type number: type 3 takes 2 bytes and type 5 takes 8. A number past the table
    // counts as 8, so an unknown type still adds to the size.
    static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(kSizes) ? kSizes[type] : 8;
}

} // namespace

X3fFileCheck::X3fFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool X3fFileCheck::isFile(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    if (std::memcmp(bytes.data(), "FOVb", 4) == 0)
        return X3fDirectory::firstSection([&file](uint64_t at) { return file.from(at); }) != 0;
    // Both flags are cleared first because state_ outlasts one candidate; a native file returns
    // above and leaves them as they were.
    state_.tiffLittleEndian = state_.tiffBigEndian = false;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        state_.tiffLittleEndian = true;
    else if (bytes[0] == 'M' && bytes[1] == 'M')
        state_.tiffBigEndian = true;
    else
        return false;
    // A CIFF raw file opens with II or MM too, and this mark at byte 6 tells it from TIFF.
    if (std::memcmp(bytes.data() + 6, "HEAPCCDR", 8) == 0)
        return false;
    const bool little = state_.tiffLittleEndian;
    uint32_t ifd0;
    uint16_t count;
    if (!file.u32(4, little, ifd0) || ifd0 < 8 || ifd0 > kMaxIfdOffset || !file.u16(ifd0, little, count) ||
        count < 2 || count > 100 || stopRequested())
        return false;
    bool sigma = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd0 + 2ull + 12ull * i;
        uint16_t tag;
        uint32_t value;
        if (!file.u16(entry, little, tag) || !file.u32(entry + 8, little, value))
            return false;
        // Make is text; "SIGMA" with its closing zero is 6 bytes, too long for the 4-byte field,
        // so the value is an offset to it.
        if (tag == 271) {
            if (value > kMaxMakeOffset)
                return false;
            uint8_t make[5];
            if (!file.copy(value, make, 5))
                return false;
            if (std::memcmp(make, "SIGMA", 5) == 0)
                sigma = true;
        } else if (tag == 0xC612 || tag == 0xC613) {
            // DNG version tags. TIFF sorts entries by tag, so they come after 271 and undo its
            // match.
            sigma = false;
        }
    }
    return sigma;
}

uint64_t X3fFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    // Judged from the bytes, since the flags in state_ may be an earlier candidate's when this one
    // is native.
    const bool tiff = (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
    return tiff ? tiffStructureSize(bytes, sectorNumber) : nativeSize(sectorNumber);
}

uint64_t X3fFileCheck::nativeSize(uint64_t sectorNumber) {
    extension_ = ".x3f";
    FileBytes file = fileAt(sectorNumber);
    const ByteRuns runs = [&file](uint64_t at) { return file.from(at); };
    const uint64_t first = X3fDirectory::firstSection(runs);
    uint8_t image[8];
    // Bytes 0 to 3 take the section's mark, 4 to 7 the first data behind its 28-byte header.
    if (first == 0 || !file.copy(first, image, 4) || !file.copy(first + 28, image + 4, 4))
        return 0;
    const bool preview = std::memcmp(image, "SECi", 4) == 0 && image[4] == 0xFF && image[5] == 0xD8 &&
                         image[6] == 0xFF && (image[7] == 0xDB || image[7] == 0xE0 || image[7] == 0xE1);
    const X3fDirectory::Result directory =
        X3fDirectory::find(runs, file.bytesOnDevice(), bytesPerSector(), [this] { return stopRequested(); });
    if (directory.failed)
        return 0;
    // A search that ran through without a match still gets a fixed size, while a failed one gives
    // 0.
    if (!directory.found)
        return guessed(kNotFoundAnswer);
    uint32_t firstOffset, firstLength;
    if (!file.le32(directory.found->at + 12, firstOffset) ||
        !file.le32(directory.found->at + 16, firstLength))
        return 0;
    if (preview) {
        // With 512-byte sectors and an offset of 1024, start is 1052: the preview begins 2 sectors
        // on, 28 bytes in.
        const uint64_t start = uint64_t{firstOffset} + 28;
        if (start <= kMaxPreviewOffset) {
            state_.rawJpgFound = true;
            state_.rawJpgSize = firstLength;
            state_.rawJpgStartSector = sectorNumber + start / bytesPerSector();
            state_.rawJpgExtraBytes = static_cast<uint32_t>(start % bytesPerSector());
        }
    }
    return directory.found->end;
}

// Every directory, every value kept outside one, and the image's byte counts.
uint64_t X3fFileCheck::tiffStructureSize(Candidate, uint64_t sectorNumber) {
    if (!state_.tiffLittleEndian && !state_.tiffBigEndian)
        return 0;
    extension_ = ".tif";
    const bool little = state_.tiffLittleEndian;
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd;
    uint16_t count;
    if (!file.u32(4, little, ifd) || ifd > kMaxIfd0 || !file.u16(ifd, little, count))
        return 0;
    if (count < 5 || count > 100 || stopRequested())
        return 0;
    uint64_t total = 8;
    for (int walked = 0;; ++walked) {
        // The cap on directories also ends a chain whose next offset leads back to one already
        // read.
        if (walked == kMaxIfds || ifd < 8 || ifd > kMaxIfdOffset || count < 2 || count > 100)
            return 0;
        // Two bytes of count, 12 per entry and four of next offset: 5 entries make 66.
        total += 12ull * count + 6;
        uint64_t byteCounts = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (stopRequested())
                return total;
            const uint64_t entry = ifd + 2ull + 12ull * i;
            uint16_t tag, type;
            uint32_t n, value;
            if (!file.u16(entry, little, tag) || !file.u16(entry + 2, little, type) ||
                !file.u32(entry + 4, little, n) || !file.u32(entry + 8, little, value))
                return 0;
            const uint64_t bytes = uint64_t{n} * elementBytes(type);
            if (bytes > 4)
                total += bytes;
            // Beyond the limit the answer is 0 whatever the rest adds; a count read from the
            // disk must not keep the walk going for billions of values.
            if (total > kMaxTotal)
                return 0;
            // Only strip and tile byte counts tell how much image data there is.
            if (tag != 279 && tag != 325)
                continue;
            const bool shortValues = type == 3 || type == 8;
            const uint64_t values = bytes <= 4 ? std::min<uint64_t>(n, shortValues ? 2 : 1) : n;
            for (uint64_t k = 0; k < values; ++k) {
                if (stopRequested())
                    return total;
                uint64_t v;
                if (bytes <= 4) {
                    // The field was read as one 32-bit number, so the first short is its low half
                    // in little-endian files and its high half in big-endian ones: bytes 10 00 20
                    // 00 read little give 0x00200010, then 0x10 and 0x20.
                    v = shortValues ? (little ? (k == 0 ? value & 0xFFFF : value >> 16)
                                              : (k == 0 ? value >> 16 : value & 0xFFFF))
                                    : value;
                } else if (shortValues) {
                    uint16_t s;
                    if (!file.u16(uint64_t{value} + 2ull * k, little, s))
                        return 0;
                    v = s;
                } else {
                    uint32_t l;
                    if (!file.u32(uint64_t{value} + 4ull * k, little, l))
                        return 0;
                    v = l;
                }
                byteCounts += v;
                if (total + byteCounts > kMaxTotal)
                    return 0;
            }
        }
        total += byteCounts;
        uint32_t next;
        if (!file.u32(ifd + 2ull + 12ull * count, little, next))
            return 0;
        if (next == 0)
            return total >= 100 && total <= kMaxTotal ? total + 512 : 0;
        ifd = next;
        if (!file.u16(ifd, little, count))
            return 0;
        // Tested before the loop's own range check, which would turn more than 100 entries into 0.
        if (count >= 101)
            return guessed(std::max<uint64_t>(total, 26214400));
        if (stopRequested())
            return total >= 100 && total <= kMaxTotal ? total + 512 : 0;
    }
}
