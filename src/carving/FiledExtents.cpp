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

void FiledExtents::file(NewDir* node, uint64_t volumeSector, End end, bool cuts) {
    const uint32_t bps = bytesPerSector_;
    if (cuts && open_ && volumeSector > openStart_ && bps != 0)
        registration_.cutFile(open_, SectorNumbering::mul(volumeSector - openStart_, bps));
    open_ = nullptr;
    if (!node || bps == 0)
        return;
    const uint64_t sectors = node->fileSize / bps + (node->fileSize % bps != 0);
    switch (end) {
    case End::found:
        if (cuts && claimed_ && volumeSector > claimedStart_ && volumeSector < claimedEnd_)
            registration_.cutFile(claimed_, SectorNumbering::mul(volumeSector - claimedStart_, bps));
        claimed_ = nullptr;
        foundEnd_ = std::max(foundEnd_, SectorNumbering::add(volumeSector, sectors));
        break;
    case End::open:
        open_ = node;
        openStart_ = volumeSector;
        break;
    case End::claimed:
        claimed_ = node;
        claimedStart_ = volumeSector;
        claimedEnd_ = SectorNumbering::add(volumeSector, sectors);
        break;
    case End::pointed:
        break;
    }
}
