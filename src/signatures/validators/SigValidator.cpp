/*
 * Provides what the format checks share: sector reads, limits on how far a walk may go, an end
 * marker search, the ways a size is written into the Sig, and a record of which bytes a checksum
 * covers. Reads go through readBlocks, which feeds endMarkerSearch, the moving window of
 * BlockBytes and the bulk part of crcOfSpan. Limits rest on bytesToEnd, which acceptWithSkip asks
 * again before it advises a jump. The members estimated_, claimed_, confirmed_ and vouched_
 * describe one hit: runCheckForSig resets them at its start, so their values must be read before
 * the next run.
 */
#include "signatures/validators/SigValidator.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "device/DMedia.h"
#include "signatures/Sig.h"

namespace {
// A walk whose volume, device and budget are all unknown still ends somewhere.
constexpr uint64_t kLastResortWalkLimit = uint64_t{1} << 32;
constexpr size_t kLargestSpan = size_t{16} << 20;
// Bounds one read of crcOfSpan, so the stop flag is asked again after at most this much, or after
// one sector where sectors are larger.
constexpr uint64_t kCrcReadBytes = uint64_t{1} << 20;
} // namespace

// crcs_ takes the sector size from v_, not from the parameter, which has been moved from by then;
// this relies on v_ being declared before crcs_.
SigValidator::SigValidator(ValidatorVolume volume)
    : v_(std::move(volume)), crcs_(v_.numbering.bytesPerSector) {
    // A state handed in stays the caller's and must outlive this validator; ownScan_ is filled
    // just when there is none.
    if (!v_.scan)
        ownScan_ = std::make_unique<ValidatorScanState>();
    scan_ = v_.scan ? v_.scan : ownScan_.get();
}

std::vector<uint8_t> SigValidator::readBlocks(uint64_t block, uint32_t count) const {
    const uint32_t ss = sectorSize();
    // The held bytes are a view of the caller's buffer, so they must live until releaseSector.
    // They are copied out here, and a held span that is not exactly one sector long is ignored.
    if (count == 1 && block == heldBlock_ && !held_.empty() && held_.size() == ss)
        return {held_.begin(), held_.end()};
    std::vector<uint8_t> buffer(static_cast<size_t>(count) * ss, 0);
    if (v_.media && !buffer.empty() && count <= static_cast<uint32_t>(INT32_MAX))
        v_.media->readSector(v_.numbering.deviceSectorOfDataBlock(block), static_cast<int32_t>(count),
                             buffer.data());
    return buffer;
}

// With V = 1000 and block = 990, 5 sectors stay 5, while 10 would reach sector 1000 and are cut to
// 1000 - 1 - 990 = 9.
uint64_t SigValidator::clampToVolume(uint64_t block, uint64_t sectors) const {
    const uint64_t V = v_.volumeSectors;
    if (SectorNumbering::add(block, sectors) < V)
        return v_.numbering.bytesOfSectors(sectors);
    // Nothing of the volume is left after a file that starts on its last sector (or past it).
    if (V == 0 || block >= V - 1)
        return 0;
    return v_.numbering.bytesOfSectors(V - 1 - block);
}

std::optional<uint64_t> SigValidator::bytesToEnd(uint64_t block) const {
    std::optional<uint64_t> end;
    if (v_.volumeSectors != 0)
        end = v_.volumeSectors > block ? v_.numbering.bytesOfSectors(v_.volumeSectors - block) : 0;
    // A size of 0 counts as unknown for volume and device alike, whereas a block past a known end
    // gives 0 bytes, not none.
    if (v_.media && v_.media->sizeInSect() != 0) {
        const uint64_t first = v_.numbering.deviceSectorOfDataBlock(block);
        const uint64_t device = v_.media->sizeInSect();
        const uint64_t left = first < device ? v_.numbering.bytesOfSectors(device - first) : 0;
        end = end ? std::min(*end, left) : left;
    }
    return end;
}

uint64_t SigValidator::volumeLimit(uint64_t block) const {
    return bytesToEnd(block).value_or(kLastResortWalkLimit);
}

uint64_t SigValidator::walkLimit(uint64_t block, const Sig& sig) const {
    const std::optional<uint64_t> end = bytesToEnd(block);
    const uint64_t budget = sig.sizeBudget();
    if (end && budget)
        return std::min(*end, budget);
    if (end)
        return *end;
    return budget ? budget : kLastResortWalkLimit;
}

// The search must not start before block, or c - block wraps. The first chunk is read even when
// start is at or past windowEnd, since the bound is tested after each chunk.
std::optional<uint64_t> SigValidator::endMarkerSearch(uint64_t block, uint64_t start, uint32_t firstOffset,
                                                      uint64_t windowEnd, std::span<const uint8_t> marker,
                                                      const std::function<Marker(const MarkerHit&)>& judge,
                                                      uint64_t* goesOnAt) {
    const uint32_t ss = sectorSize();
    if (marker.empty() || ss == 0 || marker.size() > ss)
        return std::nullopt;
    uint64_t c = start;
    size_t first = firstOffset;
    do {
        if (stopRequested())
            return std::nullopt;
        if (c >= v_.volumeSectors) {
            if (goesOnAt)
                *goesOnAt = UINT64_MAX;
            return std::nullopt;
        }
        // A whole chunk's last sector only carries the markers that begin before it into the
        // next chunk; the volume's last chunk stops at its end and is searched through.
        const uint64_t sectors = std::min<uint64_t>(64, v_.volumeSectors - c);
        const std::vector<uint8_t> chunk = readBlocks(c, static_cast<uint32_t>(sectors));
        const uint8_t* base = chunk.data();
        // With 512-byte sectors a full chunk takes starts up to byte 32255 and the next begins at
        // 32256, so no start is missed or judged twice. A marker of at most one sector then fits
        // in the 64th, and the subtraction for a short chunk cannot go below zero.
        const size_t lastStart =
            sectors == 64 ? static_cast<size_t>(63) * ss - 1 : chunk.size() - marker.size();
        size_t i = first;
        while (i <= lastStart) {
            const void* hit = std::memchr(base + i, marker[0], lastStart + 1 - i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
            if (std::memcmp(base + i, marker.data(), marker.size()) == 0) {
                const uint64_t inFile = SectorNumbering::add(v_.numbering.bytesOfSectors(c - block), i);
                const Marker verdict = judge({chunk, i, c, inFile});
                if (verdict == Marker::take)
                    return SectorNumbering::add(inFile, marker.size());
                if (verdict == Marker::stop)
                    return std::nullopt;
            }
            // One byte on, not a marker's length, so a marker overlapping one that was passed is
            // still found.
            ++i;
        }
        if (sectors < 64) {
            if (goesOnAt)
                *goesOnAt = UINT64_MAX;
            return std::nullopt;
        }
        c = SectorNumbering::add(c, 63);
        first = 0;
    } while (c < windowEnd);
    if (goesOnAt)
        *goesOnAt = c;
    return std::nullopt;
}

void SigValidator::acceptWithSkip(Sig& sig, uint64_t size, uint64_t block) const {
    sig.setFoundSize(size);
    const std::optional<uint64_t> end = bytesToEnd(block);
    // A size ending exactly at the end still earns the skip, as does one whose end is unknown.
    if (sectorSize() == 0 || (end && size > *end)) {
        acceptWithoutSkip(sig, size);
        sig.setSkipSize(0);
        return;
    }
    sig.setSkipFileSize(true);
    // Rounded down: 1300 bytes in 512-byte sectors skip 2, leaving the partly filled third to be
    // scanned.
    sig.setSkipSize(size / sectorSize());
}

void SigValidator::acceptWithoutSkip(Sig& sig, uint64_t size) {
    sig.setFoundSize(size);
    sig.setSkipFileSize(false);
}

// A size of 5000 with 1200 confirmed is a claim; with 5000 or more confirmed it is not, and
// confirmed_ stays at 5000.
void SigValidator::acceptClaim(Sig& sig, uint64_t size, uint64_t confirmed) {
    acceptWithoutSkip(sig, size);
    claimed_ = confirmed < size;
    confirmed_ = std::min(confirmed, size);
}

void SigValidator::acceptWithEstimate(Sig& sig, uint64_t size) {
    acceptWithoutSkip(sig, size);
    estimated_ = true;
}

bool SigValidator::holdsSectorStart(uint64_t from, uint64_t to) const {
    const uint32_t ss = sectorSize();
    if (ss == 0 || from >= to)
        return false;
    // With 512-byte sectors, [600, 1000) holds no start because the next is 1024, while [600,
    // 1025) does.
    const uint64_t start = from % ss == 0 ? from : SectorNumbering::add(from - from % ss, ss);
    return start < to;
}

void SigValidator::unvouched(uint64_t from, uint64_t to) {
    const uint32_t ss = sectorSize();
    if (!holdsSectorStart(from, to))
        return;
    // The minimum keeps the earliest gap, whatever order the walk reports its jumps in.
    vouched_ = std::min(vouched_, from % ss == 0 ? from : from - from % ss + ss);
}

void SigValidator::unvouched(uint64_t from, uint64_t to, WalkRecord& walks, uint64_t base) {
    const uint32_t ss = sectorSize();
    if (!holdsSectorStart(from, to))
        return;
    const uint64_t first = from % ss == 0 ? from : from - from % ss + ss;
    vouched_ = std::min(vouched_, first);
    walks.unvouchedAt(SectorNumbering::add(base, first));
}

void SigValidator::unvouchedFrom(const WalkRecord::Reach& known, uint64_t base) {
    // The record counts from its own origin, so base is taken off; a position before base lies
    // ahead of this file and would wrap.
    if (known.unvouched != WalkRecord::kNone && known.unvouched >= base)
        vouched_ = std::min(vouched_, known.unvouched - base);
}

std::optional<uint32_t> SigValidator::crcOfSpan(uint64_t block, BlockBytes& bytes, uint64_t from,
                                                uint64_t to) {
    const uint32_t ss = sectorSize();
    if (ss == 0 || to <= from)
        return 0;
    // From 700 to 2100 with 512-byte sectors, sector 1 gives its bytes from 700 on, sectors 2 and
    // 3 are taken whole, and sector 4 gives 52 bytes.
    const uint64_t firstSector = from / ss, lastSector = (to - 1) / ss;
    if (firstSector == lastSector) {
        const std::span<const uint8_t> s = bytes.span(from, static_cast<size_t>(to - from));
        return static_cast<uint32_t>(crc32(0, s.data(), static_cast<uInt>(s.size())));
    }
    const std::span<const uint8_t> head = bytes.span(firstSector * ss, ss);
    // The whole sector is recorded though the span may begin inside it, so a later span covering
    // it finds it known.
    crcs_.passed(SectorNumbering::add(block, firstSector), head);
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, head.data() + from % ss, static_cast<uInt>(ss - from % ss)));
    // The whole sectors after the first, with the last when the span ends with it.
    const uint64_t end = SectorNumbering::add(block, lastSector + (to % ss == 0 ? 1 : 0));
    const uint64_t most = std::max<uint64_t>(1, kCrcReadBytes / ss);
    for (uint64_t s = SectorNumbering::add(block, firstSector + 1); s < end;) {
        if (stopRequested())
            return std::nullopt;
        if (const uint64_t known = std::min(crcs_.knownFrom(s), end - s); known != 0) {
            // Joins the CRC of the known run without reading its bytes; zlib needs the length of
            // that second part in bytes.
            crc = static_cast<uint32_t>(
                crc32_combine64(crc, *crcs_.crcOf(s, known), static_cast<z_off64_t>(known * ss)));
            s += known;
            continue;
        }
        // Stopping at the next known sector avoids reading it again. As s itself is unknown here,
        // count is at least 1 and the loop advances.
        const uint64_t count = std::min({end - s, crcs_.nextKnown(s) - s, most});
        const std::vector<uint8_t> read = readBlocks(s, static_cast<uint32_t>(count));
        crcs_.passed(s, read);
        crc = static_cast<uint32_t>(crc32(crc, read.data(), static_cast<uInt>(read.size())));
        s += count;
    }
    if (to % ss != 0) {
        const std::span<const uint8_t> tail = bytes.span(lastSector * ss, ss);
        crcs_.passed(SectorNumbering::add(block, lastSector), tail);
        crc = static_cast<uint32_t>(crc32(crc, tail.data(), static_cast<uInt>(to % ss)));
    }
    return crc;
}

void BlockBytes::load(uint64_t pos, size_t length) {
    const uint32_t ss = validator_.sectorSize();
    const uint64_t sector = pos / ss;
    windowStart_ = sector * ss;
    // Position 700 and length 1000 with 512-byte sectors start the window at 512 and need (188 +
    // 1000 + 511) / 512 = 3 sectors.
    const uint64_t need = (pos - windowStart_ + length + ss - 1) / ss;
    const uint32_t sectors = static_cast<uint32_t>(std::max<uint64_t>(windowSectors_, need));
    window_ = validator_.readBlocks(SectorNumbering::add(block_, sector), sectors);
}

uint8_t BlockBytes::at(uint64_t pos) {
    if (validator_.sectorSize() == 0)
        return 0;
    if (window_.empty() || pos < windowStart_ || pos - windowStart_ >= window_.size())
        load(pos, 1);
    return window_[pos - windowStart_];
}

// The view points into window_, so the next call that loads another window invalidates it; use or
// copy it before then.
std::span<const uint8_t> BlockBytes::span(uint64_t pos, size_t length) {
    if (validator_.sectorSize() == 0 || length == 0 || length > kLargestSpan)
        return {};
    if (window_.empty() || pos < windowStart_ || pos - windowStart_ > window_.size() ||
        window_.size() - (pos - windowStart_) < length)
        load(pos, length);
    return std::span<const uint8_t>(window_).subspan(pos - windowStart_, length);
}

bool BlockBytes::equals(uint64_t pos, std::string_view text) {
    const std::span<const uint8_t> s = span(pos, text.size());
    return s.size() == text.size() && std::memcmp(s.data(), text.data(), text.size()) == 0;
}
