#include "signatures/checkers/TiffFileCheck.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxIfds = 25;
constexpr uint64_t kMaxTotal = 209715200;
constexpr uint64_t kMaxPlainValues = 157286400;
constexpr uint64_t kJpegScanCap = 26214400;
constexpr uint64_t kJpegCapAnswer = 5242880;

// Bytes of count values of a TIFF field type; 0 for a type outside 1 to 12.
uint64_t valueBytes(uint16_t type, uint32_t count) {
    if (type < 1 || type > 12)
        return 0;
    return uint64_t{count} * FileCheck::scalarDataTypeValue(type);
}

bool isStripOrTile(uint16_t tag) {
    return tag == 0x0111 || tag == 0x0117 || tag == 0x0144 || tag == 0x0145;
}

} // namespace

TiffFileCheck::TiffFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Tiff, std::move(path), state) {}

uint64_t TiffFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    if (!state_.tiffLittleEndian && !state_.tiffBigEndian)
        return 0;
    const bool little = littleEndian();
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0;
    uint16_t entries;
    if (!file.u32(4, little, ifd0) || !file.u16(ifd0, little, entries) || entries < 5 || entries > 100)
        return 0;
    return flag(kCameraTiff) ? cameraSize(file, ifd0) : plainSize(file, ifd0);
}

// A camera's TIFF: its directories, the values they keep outside, and the last one's image.
uint64_t TiffFileCheck::cameraSize(FileBytes& file, uint32_t ifd0) {
    const bool little = littleEndian();
    uint64_t base = 512;
    if (flag(kCanonTiff))
        base = canonTiffJpgFileSize(file, ifd0) + 512;
    if (stopRequested())
        return base + 8;
    uint64_t total = 8;
    uint32_t ifd = ifd0;
    for (int k = 0;; ++k) {
        if (k == kMaxIfds)
            return 0;
        uint16_t n;
        uint32_t next;
        if (!file.u16(ifd, little, n) || n < 5 || n > 100 || !file.u32(ifd + 2ull + 12ull * n, little, next))
            return 0;
        if (ifd0 > 512)
            total += 12ull * n;
        uint64_t stripOffset = 0;
        for (uint32_t i = 0; i < n; ++i) {
            Entry e;
            if (!readEntry(file, ifd, i, e))
                return 0;
            if (next == 0 && isStripOrTile(e.tag)) {
                uint64_t number = e.value;
                if (e.count >= 2) {
                    const uint32_t width = e.type == 3 ? 2 : 4;
                    total += uint64_t{e.count} * width;
                    const uint64_t last = uint64_t{e.value} + uint64_t{e.count} * width - width;
                    if (width == 2) {
                        uint16_t v;
                        if (!file.u16(last, little, v))
                            return 0;
                        number = v;
                    } else {
                        uint32_t v;
                        if (!file.u32(last, little, v))
                            return 0;
                        number = v;
                    }
                }
                if (e.tag == 0x0111 || e.tag == 0x0144)
                    stripOffset = number;
                else
                    total += stripOffset + number;
            } else if (e.value > ifd) {
                total += valueBytes(e.type, e.count);
            }
        }
        if (next == 0 || stopRequested())
            break;
        ifd = next;
    }
    return total <= kMaxTotal ? base + total : 0;
}

// An ordinary TIFF: every directory, every value outside one, and every strip or tile.
uint64_t TiffFileCheck::plainSize(FileBytes& file, uint32_t ifd0) {
    if (stopRequested())
        return 0;
    const bool little = littleEndian();
    const uint64_t deviceBytes = window_.deviceBytes();
    uint64_t total = 8;
    uint32_t ifd = ifd0;
    for (int k = 0;; ++k) {
        uint16_t n;
        if (k == kMaxIfds || ifd < 8 || ifd > kMaxPlainValues || !file.u16(ifd, little, n) ||
            n < (k == 0 ? 5 : 2) || n > 100)
            return 0;
        total += 12ull * n + 6;
        uint64_t stripSum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            Entry e;
            if (!readEntry(file, ifd, i, e))
                return 0;
            const uint64_t bytes = valueBytes(e.type, e.count);
            if (e.tag != 0x0117 && e.tag != 0x0145) {
                if (bytes > 4)
                    total += bytes;
                if (total > kMaxPlainValues)
                    return 0;
                continue;
            }
            const uint32_t width = scalarDataTypeValue(e.type) == 2 ? 2 : 4;
            if (bytes <= 4) {
                // Two SHORT counts share the value field.
                const uint32_t first = little ? e.value & 0xFFFF : e.value >> 16;
                stripSum = e.count == 2 && width == 2 ? uint64_t{first} + e.secondShort : e.value;
                continue;
            }
            if (e.value > kMaxPlainValues)
                return 0;
            stripSum = 0;
            for (uint64_t at = e.value, last = e.value + uint64_t{e.count} * width; at < last; at += width) {
                // Elements past the device's end read as zero and add nothing.
                if (deviceBytes != 0 && at >= deviceBytes)
                    break;
                if (stopRequested())
                    return total;
                uint32_t v = 0;
                if (width == 2) {
                    uint16_t s;
                    if (!file.u16(at, little, s))
                        return 0;
                    v = s;
                } else if (!file.u32(at, little, v)) {
                    return 0;
                }
                stripSum += v;
                // Past the limit the answer is 0 whatever follows.
                if (total + stripSum > kMaxTotal)
                    return 0;
            }
        }
        total += stripSum;
        uint32_t next;
        if (!file.u32(ifd + 2ull + 12ull * n, little, next))
            return 0;
        if (next == 0 || stopRequested())
            break;
        ifd = next;
    }
    return total >= 100 && total <= kMaxTotal ? total + 512 : 0;
}

// The JPEG of a Canon TIFF's maker note, plus 512; 0 when there is none.
uint64_t TiffFileCheck::canonTiffJpgFileSize(FileBytes& file, uint32_t ifd0) {
    const bool little = littleEndian();
    uint16_t entries;
    if (!file.u16(ifd0, little, entries))
        return 0;
    for (uint32_t i = 0, n = entriesInWindow(ifd0, entries); i < n; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag == 0x8769)
            return canonTiffJpgFromExif(file, e.value);
    }
    return 0;
}

uint64_t TiffFileCheck::canonTiffJpgFromExif(FileBytes& file, uint32_t exifIfd) {
    const bool little = littleEndian();
    uint16_t entries;
    if (!file.u16(exifIfd, little, entries) || entries < 1 || entries > 100)
        return 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, exifIfd, i, e))
            return 0;
        if (e.tag != 0x927C)
            continue;
        if (e.type != 7)
            return 0;
        uint16_t notes;
        if (!file.u16(e.value, little, notes) || notes == 0)
            return 0;
        for (uint32_t k = 0, n = entriesInWindow(e.value, notes); k < n; ++k) {
            Entry m;
            if (!readEntry(file, e.value, k, m))
                return 0;
            if (m.tag == 0x0081)
                return jpgFileSizeCalculation(file, m.value);
        }
        return 0;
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
            if (q == 0)
                q = 2;
            if (!file.copy(pos + q, marker, 2))
                return 0;
            length += q + 2ull;
            pos += q + 2ull;
            if (marker[0] != 0xFF)
                return length;
            entropy = marker[1] == 0xDA;
            continue;
        }
        const std::span<const uint8_t> run = file.from(pos);
        if (run.empty())
            return 0;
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
        if (next == 0xD9)
            return length + 514;
        length += 1;
        pos += 1;
    }
}
