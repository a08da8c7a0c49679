#include <algorithm>
#include <array>

#include "signatures/MpfImageScans.h"
#include "signatures/MpfIndex.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

SigValidator::JpegScanReach SigValidator::jpegScanReach(uint64_t width, uint64_t height,
                                                        uint32_t bytesPerSector) {
    // The estimate in 64 bits: a 32-bit product wraps for images above about 1.4 gigapixels.
    const uint64_t estimate = bytesPerSector == 0 ? 0 : ((width * height * 3) / 2) / bytesPerSector;
    return {estimate, (estimate * 3) / 4 + 63};
}

// Walks the marker segments to the scan data, takes the image size from the frame header,
// then looks for the end-of-image marker in a window sized from that image size.
bool SigValidator::checkJPGFileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    BlockBytes bytes(*this, block);
    if (bytes.at(2) != 0xFF || bytes.at(3) == 0x00 || bytes.at(3) == 0xFF)
        return false;

    uint64_t p = 2;
    uint32_t len = bytes.be16(4);
    uint64_t width = 0, height = 0;
    if (len != 0) {
        const uint64_t limit = walkLimit(block, sig);
        bool scan = false, frame = false;
        // A progressive or extended frame (SOF1, SOF2) stands in when the scan comes before
        // any baseline frame: its scan data then start right after the scan header.
        bool otherFrame = false;
        uint64_t otherWidth = 0, otherHeight = 0;
        for (;;) {
            if (stopRequested())
                break;
            const uint64_t next = p + len + 2;
            if (next >= limit)
                break;
            p = next;
            const uint8_t b0 = bytes.at(p), b1 = bytes.at(p + 1);
            if (b0 == 0xFF && b1 == 0xDA)
                scan = true;
            if (b0 == 0xFF && b1 == 0xC0) {
                height = bytes.be16(p + 5);
                width = bytes.be16(p + 7);
                frame = true;
            } else if (b0 == 0xFF && (b1 == 0xC1 || b1 == 0xC2) && !scan) {
                otherHeight = bytes.be16(p + 5);
                otherWidth = bytes.be16(p + 7);
                otherFrame = true;
            }
            len = bytes.be16(p + 2);
            if (!scan) {
                if (b0 != 0xFF || b1 == 0x00 || b1 == 0xFF)
                    return false;
            } else if (frame || otherFrame) {
                if (!frame) {
                    width = otherWidth;
                    height = otherHeight;
                }
                p = p + len + 2;
                break;
            } else {
                // A scan with no frame header before it: its data start after the scan header.
                p = p + len + 2;
                break;
            }
            if (len == 0)
                break;
        }
    }

    const JpegScanReach reach = jpegScanReach(width, height, ss);
    const uint64_t start = SectorNumbering::add(block, p / ss);
    const uint64_t windowEnd = SectorNumbering::add(start, reach.window);
    // The end-of-image marker ends this file only when no start of another image comes first:
    // FF D8 FF never stands in entropy-coded data, so the search has left the file (a thumbnail
    // inside an APPn segment lies before the scan and was stepped over by its length).
    static constexpr std::array<uint8_t, 1> kFF{0xFF};
    const auto judge = [](const MarkerHit& hit) {
        // The volume's last chunk ends at its last byte.
        const size_t left = hit.chunk.size() - hit.at;
        if (left < 2)
            return Marker::pass;
        const uint8_t next = hit.chunk[hit.at + 1];
        if (next == 0xD9)
            return Marker::take;
        return next == 0xD8 && left > 2 && hit.chunk[hit.at + 2] == 0xFF ? Marker::stop : Marker::pass;
    };
    const auto end = endMarkerSearch(block, start, static_cast<uint32_t>(p % ss), windowEnd, kFF, judge);
    if (end) {
        // Images its MPF index appends after its first end are its own when each is found
        // whole where the index puts it.
        const MpfIndex::Bytes read = [&bytes](uint64_t pos, std::span<uint8_t> out) {
            return bytes.copy(pos, out);
        };
        const uint64_t reach = SectorNumbering::mul(windowEnd - std::min(windowEnd, block), ss);
        const std::optional<uint64_t> withImages =
            MpfIndex::endWithImages(read, *end + 1, reach, [&](uint64_t image, uint64_t segmentsLimit) {
                return mpfImageEnd(block, read, image, segmentsLimit, windowEnd, judge);
            });
        acceptWithSkip(sig, withImages.value_or(*end + 1), block);
        return true;
    }
    acceptWithEstimate(sig, clampToVolume(block, p / ss + reach.estimate));
    return true;
}

std::optional<uint64_t> SigValidator::mpfImageEnd(uint64_t block, const MpfIndex::Bytes& read, uint64_t image,
                                                  uint64_t segmentsLimit, uint64_t windowEnd,
                                                  const std::function<Marker(const MarkerHit&)>& judge) {
    // Each image once a pass: JPEGs in every sector may all name one far image.
    const uint32_t ss = sectorSize();
    const uint64_t base = SectorNumbering::mul(block, ss);
    MpfImageScans::Entry& entry = mpfScans_.at(SectorNumbering::add(base, image), base);
    const std::optional<uint64_t> scan = MpfIndex::scanData(read, image, segmentsLimit, entry.walk);
    if (!scan)
        return std::nullopt;
    const uint64_t from = SectorNumbering::add(block, *scan / ss);
    MpfImageScans::EndSearch& search = entry.search;
    // This search reads the chunks before windowEnd (its first always): an earlier one that read
    // as far holds its answer, else it goes on from where that one stopped.
    if (!search.searched || (!search.markerChunk && search.goesOnAt < windowEnd)) {
        static constexpr std::array<uint8_t, 1> kFF{0xFF};
        const bool resumed = search.searched;
        MpfImageScans::EndSearch found{true, 0, std::nullopt, 0, false};
        endMarkerSearch(
            block, resumed ? search.goesOnAt : from, resumed ? 0 : static_cast<uint32_t>(*scan % ss),
            windowEnd, kFF,
            [&](const MarkerHit& hit) {
                const Marker verdict = judge(hit);
                if (verdict != Marker::pass) {
                    found.markerChunk = hit.chunkBlock;
                    found.markerEnd =
                        SectorNumbering::add(base, SectorNumbering::add(hit.inFile, 2)); // past FF D9
                    found.ends = verdict == Marker::take;
                }
                return verdict;
            },
            &found.goesOnAt);
        if (!found.markerChunk && found.goesOnAt == 0)
            return std::nullopt; // the stop flag ended it: nothing is kept
        search = found;
    }
    if (!search.markerChunk || !search.ends ||
        (*search.markerChunk != from && *search.markerChunk >= windowEnd))
        return std::nullopt;
    return search.markerEnd - base;
}
