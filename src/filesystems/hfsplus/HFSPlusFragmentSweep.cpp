/*
 * Walks a sector range piece by piece, filling one buffer from the device and showing the visitor
 * one sector of it at a time. The visitor's answer moves a position that carries across piece
 * borders, so a piece passed over whole is not read. A second buffer serves read(), which lets a
 * visitor fetch a node without losing the sector it was shown.
 */
#include "filesystems/hfsplus/HFSPlusFragmentSweep.h"

#include <algorithm>

#include "device/DMedia.h"
#include "device/DeviceIO.h"

namespace {

// Large reads keep a sweep of a whole volume near the device's plain read speed.
constexpr uint32_t kPieceBytes = 4u << 20;

} // namespace

HFSPlusFragmentSweep::HFSPlusFragmentSweep(DMedia& media, std::function<bool()> stopped)
    : media_(media), stopped_(std::move(stopped)) {
    // An unknown sector size leaves pieceSectors_ at 0, and run() then does nothing.
    const int32_t bps = media_.u32BytesInSector();
    if (bps > 0) {
        bytesPerSector_ = static_cast<uint32_t>(bps);
        pieceSectors_ = std::max<uint32_t>(1, kPieceBytes / bytesPerSector_);
    }
}

void HFSPlusFragmentSweep::run(uint64_t first, uint64_t count, const Piece& piece, const Visit& visit) {
    if (pieceSectors_ == 0 || count == 0)
        return;
    const devio::DevicePass pass(media_.cPath());
    const uint64_t pieces = (count + pieceSectors_ - 1) / pieceSectors_;
    uint64_t next = 0; // the next sector to show, counted from first
    for (uint64_t n = 0; n < pieces && next < count; ++n) {
        if (stopped_ && stopped_())
            return;
        const uint64_t offset = n * pieceSectors_;
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(pieceSectors_, count - offset));
        const uint64_t end = offset + sectors;
        if (next >= end)
            continue;
        if (piece)
            piece(n + 1, pieces);
        piece_.assign(static_cast<size_t>(sectors) * bytesPerSector_, 0);
        media_.readSector(first + offset, static_cast<int32_t>(sectors), piece_.data());
        for (uint64_t q = std::max(next, offset); q < end; q = next) {
            if (stopped_ && stopped_())
                return;
            const size_t at = static_cast<size_t>(q - offset) * bytesPerSector_;
            const uint64_t more = visit(first + q, std::span<const uint8_t>(piece_).subspan(at, bytesPerSector_));
            // Compared in this order so that a huge answer cannot wrap: at q 5 of 20, an answer of
            // 3 moves on to 9, and 15 or more ends the run.
            next = more >= count - q ? count : q + 1 + more;
        }
    }
}

std::span<const uint8_t> HFSPlusFragmentSweep::read(uint64_t s, uint32_t sectors) {
    node_.assign(static_cast<size_t>(sectors) * bytesPerSector_, 0);
    if (sectors != 0 && sectors <= INT32_MAX)
        media_.readSector(s, static_cast<int32_t>(sectors), node_.data());
    return node_;
}
