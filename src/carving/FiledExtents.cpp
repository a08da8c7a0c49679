#include "carving/FiledExtents.h"

#include <algorithm>

#include "carving/CarvedFileRegistration.h"
#include "common/SectorNumbering.h"
#include "tree/NewDir.h"

std::optional<FiledExtents::End> FiledExtents::endOf(uint8_t recorded) {
    for (const End e : {End::found, End::open, End::pointed, End::claimed})
        if (FiledExtents::recorded(e) == recorded)
            return e;
    return std::nullopt;
}

void FiledExtents::file(NewDir* node, uint64_t volumeSector, End end, uint64_t confirmedBytes, bool replay) {
    const uint32_t bps = bytesPerSector_;
    if (!replay && open_ && volumeSector > openStart_ && bps != 0)
        registration_.cutFile(open_, SectorNumbering::mul(volumeSector - openStart_, bps));
    open_ = nullptr;
    // Claims this file lies past are settled; those it begins inside are cut when its start
    // is confirmed by its structure.
    const bool cuts = end == End::found || end == End::pointed;
    std::erase_if(claims_, [&](const Claim& c) {
        if (volumeSector >= c.end)
            return true;
        if (!cuts || volumeSector <= c.start || bps == 0)
            return false;
        if (!replay)
            registration_.cutFile(c.node, SectorNumbering::mul(volumeSector - c.start, bps));
        return true;
    });
    if (!node || bps == 0)
        return;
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
    case End::claimed:
        foundEnd_ = std::max(foundEnd_, SectorNumbering::add(volumeSector, sectorsOf(std::min(confirmedBytes, node->fileSize))));
        claims_.push_back({node, volumeSector, SectorNumbering::add(volumeSector, sectors)});
        break;
    case End::pointed:
        break;
    }
}
