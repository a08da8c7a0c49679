#include "signatures/checkers/JpgFileCheck.h"

#include <algorithm>
#include <cstring>

#include "common/SectorNumbering.h"
#include "signatures/MpfIndex.h"
#include "signatures/validators/SigValidator.h"

namespace {

constexpr uint64_t kScanCap = 26214400;      // 25 MiB without an end-of-image marker
constexpr uint64_t kAnswerPastCap = 5242880; // is taken as 5 MiB
constexpr uint64_t kMargin = 512;

} // namespace

JpgFileCheck::JpgFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool JpgFileCheck::isFile(Candidate bytes, uint64_t) {
    if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return false;
    switch (bytes[3]) {
    case 0xC4: // Huffman tables
    case 0xDB: // quantisation tables
    case 0xE0: // JFIF
    case 0xE1: // Exif
    case 0xEE: // APP14
    case 0xFE: // comment
        return true;
    default:
        return false;
    }
}

uint64_t JpgFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    if (stopRequested())
        return 4;

    // Segments: total names a segment's length field, right behind its marker. A frame header
    // gives the image's size, from which the scan data's length is judged.
    uint64_t total = 4;
    uint16_t width = 0, height = 0;
    bool baseline = false;
    for (;;) {
        uint16_t length;
        if (!file.be16(total, length))
            return 0;
        const uint64_t step = length == 0 ? 2 : length;
        const uint64_t at = total + step;
        uint16_t marker;
        if (!file.be16(at, marker))
            return 0;
        // Baseline first; an extended or progressive frame stands in.
        if ((marker == 0xFFC0 || ((marker == 0xFFC1 || marker == 0xFFC2) && !baseline)) &&
            (!file.be16(at + 5, height) || !file.be16(at + 7, width)))
            return 0;
        baseline = baseline || marker == 0xFFC0;
        total += step + 2;
        if (total > kScanCap)
            return guessed(kAnswerPastCap);
        if (marker >> 8 != 0xFF || stopRequested())
            return total; // the chain broke: the file is taken to end there
        if (marker == 0xFFDA)
            break;
    }
    const std::optional<uint64_t> end =
        endMarker(file, sectorNumber, total, scanLimit(total, width, height), scanned_);
    if (!end)
        return 0;
    if (*end == kNoEnd)
        return guessed(kAnswerPastCap);
    if (*end == kStopped)
        return scanned_.to - SectorNumbering::mul(sectorNumber, bytesPerSector());
    endConfirmed_ = true;
    // Images its MPF index appends after its first end are its own when each is found whole
    // where the index puts it.
    const MpfIndex::Bytes read = [&file](uint64_t pos, std::span<uint8_t> out) {
        for (size_t done = 0; done < out.size(); done += 16) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(16, out.size() - done));
            if (!file.copy(pos + done, out.data() + done, n))
                return false;
        }
        return true;
    };
    const uint64_t limit = scanLimit(total, width, height);
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const std::optional<uint64_t> withImages = MpfIndex::endWithImages(
        read, *end + 2, limit, [&](uint64_t image, uint64_t segmentsLimit) -> std::optional<uint64_t> {
            // Each image's segments once a pass: JPEGs in every sector may all name one far image.
            MpfImageScans::Entry& entry = mpfScans_.at(SectorNumbering::add(base, image), base);
            const std::optional<uint64_t> scan = MpfIndex::scanData(read, image, segmentsLimit, entry.walk);
            if (!scan)
                return std::nullopt;
            const std::optional<uint64_t> e = endMarker(file, sectorNumber, *scan, limit, imageScanned_);
            if (!e || *e == kNoEnd || *e == kStopped)
                return std::nullopt;
            return *e + 2;
        });
    return withImages.value_or(*end + 2) + kMargin;
}

uint64_t JpgFileCheck::scanLimit(uint64_t scanStart, uint64_t width, uint64_t height) const {
    // As far as the JPEG validator searches: sectors for three quarters of 1.5 bytes a pixel
    // and 63 more, from the sector where the scan data start; never short of 25 MiB.
    const uint32_t bps = bytesPerSector();
    if (bps == 0)
        return kScanCap;
    const uint64_t sectors =
        SectorNumbering::add(scanStart / bps, SigValidator::jpegScanReach(width, height, bps).window);
    return std::max(kScanCap, SectorNumbering::mul(sectors, bps));
}

std::optional<uint64_t> JpgFileCheck::endMarker(FileBytes& file, uint64_t sectorNumber, uint64_t from,
                                                uint64_t limit, Clean& scanned) {
    // Scan data, from the start-of-scan segment's length field: every 0xFF is looked at, also
    // one that ends a window. What an earlier search found clean (scanned) is not read again,
    // so JPEG headers in every sector cost one pass over the bytes.
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const uint64_t start = SectorNumbering::add(base, from);
    const uint64_t onDevice = file.bytesOnDevice();
    uint64_t total = from;
    bool found = false, stopped = false;
    while (total <= limit && total < onDevice) {
        const uint64_t at = SectorNumbering::add(base, total);
        if (at >= scanned.from && at < scanned.to) {
            total = scanned.to - base;
            if (scanned.endAtTo) {
                found = total <= limit;
                break;
            }
            continue;
        }
        std::span<const uint8_t> rest = file.from(total);
        if (rest.empty())
            return std::nullopt;
        if (at < scanned.from && scanned.from - at < rest.size())
            rest = rest.first(scanned.from - at);
        const auto* ff = static_cast<const uint8_t*>(std::memchr(rest.data(), 0xFF, rest.size()));
        if (ff == nullptr) {
            total += rest.size();
        } else {
            total += static_cast<uint64_t>(ff - rest.data());
            if (total > limit)
                break;
            uint8_t next;
            if (!file.byte(total + 1, next))
                return std::nullopt;
            if (next == 0xD9) {
                found = true;
                break;
            }
            total += 1;
        }
        if (stopRequested()) {
            stopped = true;
            break;
        }
    }
    // No end marker starts between start and what was reached; where the two searches meet,
    // the clean stretch is their union.
    const uint64_t reached = SectorNumbering::add(base, total);
    const bool meets = start <= scanned.to && reached >= scanned.from;
    scanned = {meets ? std::min(start, scanned.from) : start, reached, found};
    if (stopped)
        return kStopped;
    return found ? total : kNoEnd;
}
