/*
 * Decides, as each carved file is filed, which earlier files it shortens and how far its own bytes
 * reach. Each call first closes the open file, then drops or cuts pending claims, and last records
 * the new file's end. This relies on files arriving in sector order. A replay rebuilds the same
 * state without cutting again.
 */
#include "carving/FiledExtents.h"

#include <algorithm>

#include "carving/CarvedFileRegistration.h"
#include "common/SectorNumbering.h"
#include "tree/NewDir.h"

std::optional<FiledExtents::End> FiledExtents::endOf(uint8_t recorded) {
    // Compares against each known value, so 0, kPreviewEnd and any other unknown byte give no end.
    for (const End e : {End::found, End::open, End::pointed, End::claimed, End::vouched})
        if (FiledExtents::recorded(e) == recorded)
            return e;
    return std::nullopt;
}

void FiledExtents::file(NewDir* node, uint64_t volumeSector, End end, uint64_t confirmedBytes, bool replay) {
    const uint32_t bps = bytesPerSector_;
    // An open file at sector 100 followed by one at 108 is cut to 8 * 512 = 4096 bytes. A second
    // file at the same sector does not cut it, which would leave it empty.
    if (!replay && open_ && volumeSector > openStart_ && bps != 0)
        registration_.cutFile(open_, SectorNumbering::mul(volumeSector - openStart_, bps));
    // Forgotten even when node is null, so an open file is cut at most once.
    open_ = nullptr;
    // Claims this file lies past are settled.
    while (!claims_.empty() && claims_.front().end <= volumeSector) {
        std::pop_heap(claims_.begin(), claims_.end(), endsLater);
        claims_.pop_back();
    }
    // Those it begins inside are cut when its start is confirmed by its structure. Files come
    // in sector order, so that is every claim but those filed at this sector: each claim is
    // cut once, which pays for the walk.
    if ((end == End::found || end == End::vouched || end == End::pointed) && bps != 0 && !claims_.empty()) {
        const auto cut = std::partition(claims_.begin(), claims_.end(),
                                        [volumeSector](const Claim& c) { return volumeSector <= c.start; });
        if (cut != claims_.end()) {
            // Partitioning a heap leaves the cut claims in no useful order; sorting restores the
            // filing order for the recorded cuts.
            std::sort(cut, claims_.end(), [](const Claim& a, const Claim& b) { return a.order < b.order; });
            if (!replay)
                for (auto c = cut; c != claims_.end(); ++c)
                    registration_.cutFile(c->node, SectorNumbering::mul(volumeSector - c->start, bps));
            claims_.erase(cut, claims_.end());
            // Erasing from the middle breaks the heap order that the front() test above depends
            // on.
            std::make_heap(claims_.begin(), claims_.end(), endsLater);
        }
    }
    if (!node || bps == 0)
        return;
    // Rounds up without adding to bytes first, which could overflow: 1025 bytes at 512 take 3
    // sectors.
    const auto sectorsOf = [bps](uint64_t bytes) { return bytes / bps + (bytes % bps != 0); };
    const uint64_t sectors = sectorsOf(node->fileSize);
    switch (end) {
    case End::found:
        foundEnd_ = std::max(foundEnd_, SectorNumbering::add(volumeSector, sectors));
        break;
    case End::open:
        open_ = node;
        openStart_ = volumeSector;
        break;
    case End::vouched:
        foundEnd_ =
            std::max(foundEnd_,
                     SectorNumbering::add(volumeSector, sectorsOf(std::min(confirmedBytes, node->fileSize))));
        break;
    case End::claimed:
        foundEnd_ = std::max(foundEnd_, SectorNumbering::add(volumeSector, sectorsOf(std::min(confirmedBytes, node->fileSize))));
        // The claim runs to the full stated size, while foundEnd_ above covers only the confirmed
        // part. Between the two, a later file can still cut this one.
        claims_.push_back({node, volumeSector, SectorNumbering::add(volumeSector, sectors), claimsFiled_++});
        std::push_heap(claims_.begin(), claims_.end(), endsLater);
        break;
    // Nothing is kept, so inside() stays false for sectors in this file unless another file covers
    // them.
    case End::pointed:
        break;
    }
}
