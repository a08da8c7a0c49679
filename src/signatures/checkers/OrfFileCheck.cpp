#include "signatures/checkers/OrfFileCheck.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kSearchStart = 24576;
constexpr int kSearchWindows = 32;
constexpr uint64_t kPreviewBase = 65586;
constexpr uint32_t kMaxSmallPreview = 2097153;

} // namespace

OrfFileCheck::OrfFileCheck(std::string path, CarvingState& state)
    : TiffRawFileCheck(kInfo, TiffRawMember::Orf, std::move(path), state) {}

uint64_t OrfFileCheck::calculateFileSize(Candidate bytes, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t ifd0, entries;
    if (!sizeIfd0(bytes, file, 2, ifd0, entries))
        return 0;
    uint64_t end = bytes[2] == 'R' && bytes[3] == 'S' ? 5500 : 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        Entry e;
        if (!readEntry(file, ifd0, i, e))
            return 0;
        if (e.tag == 0x0111 || e.tag == 0x0117) {
            uint32_t v;
            if (!lastValue(file, e, 65535, v))
                return 0;
            if (e.tag == 0x0111)
                offset = v;
            else
                end += uint64_t{offset} + v;
        } else if (e.tag == 0x8769) {
            if (!findMakerNotePreview(file, sectorNumber, e.value))
                return 0;
        }
    }
    if (end < ifd0)
        end += 12ull * entries + 6;
    return end >= 100 && end <= kMaxEnd ? end + 512 : 0;
}

// The preview the EXIF maker note leads to; false to reject the file.
bool OrfFileCheck::findMakerNotePreview(FileBytes& file, uint64_t sectorNumber, uint32_t exifIfd) {
    const bool little = littleEndian();
    uint16_t exifEntries;
    if (!file.u16(exifIfd, little, exifEntries))
        return false;
    for (uint32_t i = 0, n = entriesInWindow(exifIfd, exifEntries); i < n; ++i) {
        Entry e;
        if (!readEntry(file, exifIfd, i, e))
            return false;
        if (e.tag != 0x927C)
            continue;
        if (e.value > kMaxArrayOffset)
            return false;
        uint8_t maker[8];
        if (!file.copy(e.value, maker, 8))
            return false;
        if (std::memcmp(maker, "OLYMPUS", 7) == 0) {
            // The preview starts at a fixed place; its end marker is searched 64 KiB at a time.
            for (int w = 0; w < kSearchWindows; ++w) {
                const uint64_t from = kSearchStart + uint64_t{DeviceWindow::kWindowBytes} * w;
                for (uint64_t at = from; at + 1 < from + DeviceWindow::kWindowBytes;) {
                    const std::span<const uint8_t> run = file.from(at);
                    if (run.empty())
                        return false;
                    const uint64_t n = std::min<uint64_t>(run.size(), from + DeviceWindow::kWindowBytes - at);
                    const auto* ff = static_cast<const uint8_t*>(std::memchr(run.data(), 0xFF, n));
                    if (ff == nullptr) {
                        at += n;
                        continue;
                    }
                    const uint64_t hit = at + static_cast<uint64_t>(ff - run.data());
                    if (hit + 1 >= from + DeviceWindow::kWindowBytes)
                        break;
                    uint8_t next;
                    if (!file.byte(hit + 1, next))
                        return false;
                    if (next == 0xD9) {
                        reportPreviewStart(sectorNumber, kSearchStart);
                        state_.rawJpgSize = kPreviewBase + uint64_t{DeviceWindow::kWindowBytes} * w + (hit - from);
                        state_.rawJpgFound = true;
                        return true;
                    }
                    at = hit + 1;
                }
            }
        } else if (std::memcmp(maker, "OLYMP\0", 6) == 0) {
            const uint64_t directory = uint64_t{e.value} + 8;
            uint16_t count;
            if (!file.u16(directory, little, count))
                return false;
            for (uint32_t k = 0, n = entriesInWindow(directory, count); k < n; ++k) {
                Entry m;
                if (!readEntry(file, directory, k, m))
                    return false;
                if (m.tag != 0x2020)
                    continue;
                const uint64_t sub = uint64_t{m.value} + 12;
                uint16_t subCount;
                if (!file.u16(sub, little, subCount))
                    return false;
                bool start = false;
                for (uint32_t j = 0, sn = entriesInWindow(sub, subCount); j < sn; ++j) {
                    Entry p;
                    if (!readEntry(file, sub, j, p))
                        return false;
                    if (p.tag == 0x0101) {
                        reportPreviewStart(sectorNumber, p.value);
                        start = true;
                    } else if (p.tag == 0x0102) {
                        state_.rawJpgSize = p.value;
                        state_.rawJpgFound = p.value < kMaxSmallPreview;
                    }
                    if (start && state_.rawJpgFound)
                        return true;
                }
            }
        }
    }
    return true;
}
